/*
 * Builds and reads the byte forms of team messages: a code byte, then text, cut to
 * team::kMaxMessage - 1 bytes so the zero byte FrameTeamMessage adds still fits. Hellos carry a
 * comma-separated nick, password and address. The password passes through PasswordBytes both when
 * it is sent and when a received one is compared.
 */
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
    // The first byte is the code; everything after it, possibly nothing, is the payload.
    message.code = quint8(bytes[0]);
    message.payload = bytes.sliced(1).toByteArray();
    return message;
}

QByteArray FormTeamMessage(quint8 code, const QString& text) {
    QByteArray message(1, char(code));
    message += win1252::fromUnicode(text);
    // Every character is one byte here, so the cut always falls on a character boundary.
    if (message.size() > team::kMaxMessage - 1)
        message.truncate(team::kMaxMessage - 1);
    return message;
}

QByteArray FormTeamMessageUtf8(quint8 code, const QString& text) {
    QByteArray message(1, char(code));
    message += text.toUtf8();
    if (message.size() <= team::kMaxMessage - 1)
        return message;
    // message[cut] is the first byte dropped; while it is a continuation byte its character
    // straddles the cut, so step back to its lead byte and drop the whole character. A 3-byte
    // character whose lead sits at cut-1 moves cut back once. cut > 1 always keeps the code byte.
    qsizetype cut = team::kMaxMessage - 1;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 1 && (quint8(message[cut]) & 0xC0) == 0x80)
        --cut;
    message.truncate(cut);
    return message;
}

QByteArray FrameTeamMessage(QByteArrayView message) {
    const qsizetype nul = message.indexOf('\0');
    if (nul >= 0)
        message = message.first(nul);
    if (message.size() > team::kMaxMessage - 1)
        message = message.first(team::kMaxMessage - 1);
    QByteArray framed = message.toByteArray();
    framed.append('\0');
    return framed;
}

QByteArray PasswordBytes(const QString& password) {
    // The whole password is one encoding or the other, never a mix.
    return win1252::fits(password) ? win1252::fromUnicode(password) : password.toUtf8();
}

QByteArray FormHello(const QString& nick, const QString& password, const QString& address,
                     int port) {
    QByteArray message(1, char(team::TC_HELLO));
    message += win1252::fromUnicode(nick) + ',' + PasswordBytes(password) + ',' +
               win1252::fromUnicode(address) + ':' + QByteArray::number(port);
    if (message.size() > team::kMaxMessage - 1)
        message.truncate(team::kMaxMessage - 1);
    return message;
}

bool PasswordMatches(const QString& received, const QString& password) {
    // Every byte read off the link became one character: this gives the bytes back.
    return win1252::fromUnicode(received) == PasswordBytes(password);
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
    // With no colon the port stays 0.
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
