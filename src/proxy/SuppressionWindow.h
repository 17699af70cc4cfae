#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// What the proxy follows of the game connection's sequenced channel, so that it acts on what the
// other side will take: the receiver drops a datagram older than one it already has, and the
// sender sends a reliable message again, byte for byte, only when its receiver has not taken it.
// The filters use this to let a proxy command act once however often the game sends it, and to
// read a re-sent server line as the line it repeats. A new connection starts afresh.
struct SuppressionWindow {
    // One direction of the channel.
    struct Direction {
        bool seen = false;
        // The highest sequence passed on.
        quint32 newest = 0;
        // The sender's reliable messages, counted here, modulo two.
        bool sentParity = false;
        // The receiver's count of them, modulo two, from the latest header it sent.
        bool acknowledgedParity = false;
        // The reliable part of the sender's latest reliable message.
        QByteArray lastReliable;
    };
    Direction client; // the game's datagrams to the server
    Direction server; // the server's datagrams to the game
    // The spam guard's last line from before the server's latest reliable message was read: a
    // re-sent copy of that message is judged from there again, as its first copy was.
    QByteArray lastPrintBefore;
};

// What one sequenced datagram is to its receiver.
enum class Arrival {
    Stale,          // older than one already passed: the receiver drops it
    Unreliable,     // without reliable data
    NewReliable,    // its reliable part is a message not sent before
    ResentReliable, // its reliable part is the unacknowledged message sent again
};

// What one sequenced datagram is, and where its reliable part ends (at the header when it has
// none).
struct Taken {
    Arrival arrival;
    qsizetype reliableEnd;
};

// Takes one sequenced datagram (at least 8 bytes) of the game (fromServer false) or the server.
// reliableEnd is where its reliable part would end (before its movement or its frame, or at its
// end); a re-sent message is found by its bytes, which start the datagram again whatever follows
// them. A stale datagram changes nothing.
Taken TakeSequenced(SuppressionWindow& window, bool fromServer, QByteArrayView datagram,
                    qsizetype reliableEnd);
