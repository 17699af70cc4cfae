#include "team/ServerText.h"

#include <algorithm>
#include <limits>

// The cutting rules below are kept exactly as the window has always applied them, odd results
// included: "10.0.0.5:27911 more words" reads port 27910, and a port of more than five digits
// loses its first three, because the cuts run over text that holds no blank.
namespace {

bool isWhite(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

QString trimLeft(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && isWhite(text[start]))
        ++start;
    return text.mid(start);
}

QString trimRight(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && isWhite(text[end - 1]))
        --end;
    return text.left(end);
}

// The leading run up to the first blank or colon, or the whole text.
QString leadingRun(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u' ' || text[i] == u':')
            return text.left(i);
    }
    return text;
}

// The part before the first blank (empty when there is none); the text loses the token and one
// more character, which is the first character of the text when there was no blank.
QString cutToken(QString& text) {
    const qsizetype blank = text.indexOf(u' ');
    const QString token = blank < 0 ? QString() : text.left(blank);
    text = text.mid(token.size() + 1);
    return token;
}

// Only the dots are examined; three of them, none adjacent, also rule out a dots-only token.
bool hasDottedShape(const QString& token) {
    return token.count(u'.') == 3 && !token.contains(QLatin1String(".."));
}

// Leading white space skipped, digits up to the first non-digit, no digits give 0. There is no
// range check; only the unsigned limit is kept, so long digit runs cannot overflow.
unsigned readDecimal(const QString& text) {
    const QString digits = trimLeft(text);
    unsigned long long value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            break;
        value = std::min<unsigned long long>(value * 10 + (c.unicode() - u'0'),
                                             std::numeric_limits<unsigned>::max());
    }
    return static_cast<unsigned>(value);
}

unsigned portOrDefault(const QString& text) {
    const unsigned port = readDecimal(text);
    return port == 0 ? kDefaultServerPort : port;
}

} // namespace

std::optional<ServerAddress> ParseServerText(const QString& text) {
    QString rest = trimLeft(text);
    const QString first = leadingRun(rest);
    rest = trimLeft(rest.mid(first.size() + 1));

    QString third;
    QString fourth;
    if (rest.size() > 5) {
        cutToken(rest);
        rest = trimLeft(rest);
        third = cutToken(rest);
        rest = trimLeft(rest);
        fourth = cutToken(rest);
    }

    if (hasDottedShape(first))
        return ServerAddress{first, portOrDefault(rest)};
    if (hasDottedShape(third))
        return ServerAddress{third, portOrDefault(fourth)};
    return std::nullopt;
}

HostAndPort SplitResolveText(const QString& text) {
    const QString trimmed = trimRight(trimLeft(text));
    const QString host = leadingRun(trimmed);
    const QString rest = trimLeft(trimmed.mid(host.size() + 1));
    return HostAndPort{host, rest.isEmpty() ? kDefaultServerPort : readDecimal(rest)};
}

QString FormatServerText(const QString& host, qint64 port) {
    return host + u':' + QString::number(port);
}
