/*
 * Reads a leading decimal integer and clamps it to the int range instead of overflowing.
 */
#include "platform/TextNumbers.h"

#include <climits>

int LeadingInt(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        value = qMin<qint64>(value * 10 + (text[i++].unicode() - u'0'), qint64(INT_MAX) + 1);
    if (negative)
        return int(qMax<qint64>(-value, INT_MIN));
    return int(qMin<qint64>(value, INT_MAX));
}
