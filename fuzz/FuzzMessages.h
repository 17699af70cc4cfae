#pragma once

#include "proxy/GamePacket.h"

#include <QByteArrayView>

#include <cstdlib>

// Findings of the message reader targets end the run like a crash, so libFuzzer keeps the input.
inline void check(bool condition) {
    if (!condition)
        std::abort();
}

// The messages a reader accepted lie end to end from the header to the datagram's end, each
// starting with its own opcode.
inline void checkTiling(QByteArrayView datagram, int headerSize, const MessageSpans& messages) {
    qsizetype at = headerSize;
    for (const MessageSpan& message : messages) {
        check(message.start == at && message.length > 0);
        check(quint8(datagram[at]) == message.opcode);
        at += message.length;
    }
    check(at == datagram.size());
}
