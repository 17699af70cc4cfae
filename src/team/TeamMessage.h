#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The byte forms of team messages: one code byte, then Windows-1252 text. On a link this
// program ends each one with a zero byte (FrameTeamMessage); through IRC none is sent.
struct TeamMessage {
    quint8 code = 0;
    QByteArray payload;
};

// One read off a link: cut at the first NUL; an empty read gives code 0.
TeamMessage ReadTeamMessage(QByteArrayView bytes);

// Code byte + text, cut so the whole message and its zero byte fit one read on the other side
// (team::kMaxMessage - 1 bytes at most).
QByteArray FormTeamMessage(quint8 code, const QString& text);

// Code byte + text in UTF-8, for a link whose peer reads it; cut as FormTeamMessage cuts, at a
// character boundary.
QByteArray FormTeamMessageUtf8(quint8 code, const QString& text);

// What a link carries for one message: the message up to any zero byte in it, cut to
// team::kMaxMessage - 1 bytes, and a zero byte. A zero inside would end the message early on
// the other side and start a message of the sender's choosing.
QByteArray FrameTeamMessage(QByteArrayView message);

// The identity line of a first hello: "nick,password,address:port"; missing parts read empty.
struct HelloIdentity {
    QString nick;
    QString password;
    QString address;
    int port = 0;
};
HelloIdentity ParseHello(const QString& payload);

// The bytes of the team password on the wire and in every comparison: Windows-1252 when every
// character has a byte there (what a Windows copy sends), else UTF-8. Both copies then compare
// what was typed, never a row of '?' that any password of the same length in that alphabet
// would give.
QByteArray PasswordBytes(const QString& password);
// TC_HELLO with "nick,password,address:port": the password as PasswordBytes, the rest in
// Windows-1252, cut as FormTeamMessage cuts.
QByteArray FormHello(const QString& nick, const QString& password, const QString& address,
                     int port);
// True when the password of a received hello (its Windows-1252 text as ParseHello gives it) is
// the team password.
bool PasswordMatches(const QString& received, const QString& password);

// "nick,address:port": who a copy is on the links, as its first hello tells it without the
// password. The payload of TC_IDENTITY, and what a link is known by when it is compared.
QString LinkIdentity(const QString& nick, const QString& address, int port);
