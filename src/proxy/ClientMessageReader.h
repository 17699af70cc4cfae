#pragma once

#include "proxy/GamePacket.h"

#include <QByteArrayView>

// Reads the messages of a sequenced client datagram the way the game server reads them, each by
// its own layout (string commands, user info, movement with its delta-coded commands), and notes
// where each lies. True only when the whole payload after the header reads to its last byte;
// otherwise the datagram must be taken as it is.
bool ReadClientMessages(QByteArrayView datagram, MessageSpans& messages);

// The text of a string command found by ReadClientMessages, without its zero byte (a command at
// the end of the datagram may come without one).
QByteArrayView ReadStringCommand(QByteArrayView datagram, const MessageSpan& command);

// Where the reliable part of a client datagram ends: the game puts its reliable messages (string
// commands, user info) first and its movement after them.
qsizetype ClientReliableEnd(const MessageSpans& messages, qsizetype payloadEnd);
