#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What another start of the program asks of the copy already running here, posted to its
// window: to come to the front, or to launch the game (at the given server first, when there is
// one). One line of UTF-8 text: "front", "launch" or "launch <host:port>".
class HandOffRequest {
  public:
    enum class Kind { Front, Launch };

    static HandOffRequest Front() { return {Kind::Front, {}}; }
    static HandOffRequest Launch(const QString& server) { return {Kind::Launch, server}; }

    QByteArray Encode() const;
    // Nothing for anything but one of the three forms: the poster may be any program of the user.
    static std::optional<HandOffRequest> Decode(const QByteArray& message);

    Kind kind = Kind::Front;
    // Empty: the server of the Server field.
    QString server;
};
