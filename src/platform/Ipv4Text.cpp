#include "platform/Ipv4Text.h"

#include <QStringList>

QHostAddress StrictIPv4(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return {};
        int value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return {};
        address = address << 8 | quint32(value);
    }
    return QHostAddress(address);
}
