#include "team/TeamMessage.h"

#include "platform/TextNumbers.h"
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
    // Without the second comma the password is missing: it reads empty and fails the test.
    if (comma < 0)
        return id;
    id.password = rest.left(comma);
    rest = rest.mid(comma + 1);
    qsizetype colon = rest.indexOf(u':');
    if (colon < 0) {
        id.address = rest;
        return id;
    }
    id.address = rest.left(colon);
    id.port = LeadingInt(rest.mid(colon + 1));
    return id;
}

QString LinkIdentity(const QString& nick, const QString& address, int port) {
    return nick + u',' + address + u':' + QString::number(port);
}
