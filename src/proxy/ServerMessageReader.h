#pragma once

#include "proxy/GamePacket.h"
#include "proxy/PlayerState.h"

#include <QByteArrayView>
#include <QVarLengthArray>
#include <QtGlobal>

class MessageReader;

// Reads the messages of a sequenced server datagram the way the game client reads them, each by
// its own layout, and notes where each lies. True only when the whole payload after the header
// reads as messages of protocol 34, to its last byte; otherwise the spans found so far mean
// nothing and the datagram must be taken as it is.
bool ReadServerMessages(QByteArrayView datagram, MessageSpans& messages);

// Where the reliable part of a server datagram ends: the server puts its reliable messages first,
// then the frame and what comes with it.
qsizetype ServerReliableEnd(const MessageSpans& messages, qsizetype payloadEnd);

// The level and text (without its zero byte) of a print message found by ReadServerMessages.
struct PrintMessage {
    quint8 level = 0;
    QByteArrayView text;
};
PrintMessage ReadPrint(QByteArrayView datagram, const MessageSpan& print);

// The numbers at the head of a frame message.
struct FrameHeader {
    qint32 serverFrame = 0;
    // The frame it is delta-coded against; zero or less when it stands alone.
    qint32 deltaFrame = 0;
};

// Reads one frame message, from just after its opcode, with the player info and packet entities
// that belong to it. The player info's changes are applied to state, which holds the state of the
// frame it is delta-coded against (or a cleared state for a frame that stands alone). False when
// the message does not read as a frame.
bool ReadFrame(MessageReader& in, FrameHeader& header, PlayerState& state);

// What a frame's player info changes: the bits of the fields and statistics it carries, and
// their new values (the rest of values is zero).
struct PlayerDelta {
    quint16 fields = 0;
    quint32 stats = 0;
    PlayerState values;
};
// A frame that ReadServerMessages found, with the changes of its player info.
struct FrameRead {
    FrameHeader header;
    PlayerDelta player;
};
// Room for the frames of a datagram without an allocation: a live server sends one, a demo's
// blocks joined into one datagram a few.
using FrameReads = QVarLengthArray<FrameRead, 8>;

// ReadServerMessages that also gives the datagram's frames, in order, so that a follower of the
// player's state need not read them again.
bool ReadServerMessages(QByteArrayView datagram, MessageSpans& messages, FrameReads* frames);

// Applies a frame's changes to the state of the frame it is delta-coded against: the same state
// ReadFrame gives when it reads the frame over that one.
void ApplyPlayerDelta(const PlayerDelta& delta, PlayerState& state);

// The numbers and texts of the server data message that starts a level.
struct ServerData {
    qint32 protocol = 0;
    qint32 serverCount = 0;
    quint8 attractLoop = 0;
    QByteArrayView gameDir;
    qint16 playerNumber = 0;
    QByteArrayView levelName;
};
// Both read from just after the opcode.
bool ReadServerData(MessageReader& in, ServerData& data);

// A config string message: index and text.
struct ConfigString {
    qint16 index = 0;
    QByteArrayView text;
};
// The config string message found by ReadServerMessages.
ConfigString ConfigStringAt(QByteArrayView datagram, const MessageSpan& message);
