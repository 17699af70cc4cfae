#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The byte forms of team messages: one code byte, then Windows-1252 text, no terminator.
struct TeamMessage {
    quint8 code = 0;
    QByteArray payload;
};

// One read off a link: cut at the first NUL; an empty read gives code 0.
TeamMessage ReadTeamMessage(QByteArrayView bytes);

// Code byte + text, cut so the whole message fits one read on the other side.
QByteArray FormTeamMessage(quint8 code, const QString& text);

// The identity line of a first hello: "nick,password,address:port"; missing parts read empty.
struct HelloIdentity {
    QString nick;
    QString password;
    QString address;
    int port = 0;
};
HelloIdentity ParseHello(const QString& payload);

// "nick,address:port": who a copy is on the links, as its first hello tells it without the
// password. The payload of TC_IDENTITY, and what a link is known by when it is compared.
QString LinkIdentity(const QString& nick, const QString& address, int port);
