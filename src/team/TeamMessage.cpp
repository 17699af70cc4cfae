#include "team/TeamMessage.h"

#include "platform/Win1252.h"
#include "team/TeamCodes.h"

TeamMessage ReadTeamMessage(QByteArrayView bytes) {
    qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes = bytes.first(nul);
    TeamMessage message;
    if (bytes.isEmpty())
        return message;
    message.code = quint8(bytes[0]);
    message.payload = bytes.sliced(1).toByteArray();
    return message;
}

QByteArray FormTeamMessage(quint8 code, const QString& text) {
    QByteArray message(1, char(code));
    message += win1252::fromUnicode(text);
    // Every character is one byte here, so the cut always falls on a character boundary.
    if (message.size() > team::kMaxMessage)
        message.truncate(team::kMaxMessage);
    return message;
}

namespace {

int leadingInt(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i++].unicode() - u'0');
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return int(negative ? -value : value);
}

} // namespace

HelloIdentity ParseHello(const QString& payload) {
    HelloIdentity id;
    qsizetype comma = payload.indexOf(u',');
    if (comma < 0) {
        id.nick = payload;
        return id;
    }
    id.nick = payload.left(comma);
    QString rest = payload.mid(comma + 1);
    comma = rest.indexOf(u',');
    if (comma < 0) {
        id.password = rest;
        return id;
    }
    id.password = rest.left(comma);
    rest = rest.mid(comma + 1);
    qsizetype colon = rest.indexOf(u':');
    if (colon < 0) {
        id.address = rest;
        return id;
    }
    id.address = rest.left(colon);
    id.port = leadingInt(rest.mid(colon + 1));
    return id;
}
