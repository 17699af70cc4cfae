/*
 * Decodes sequenced headers and rebuilds datagrams around message spans. SplitPayload hands the
 * payload to the client or server reader according to the header size. Both rebuild functions walk
 * one cursor forward through the datagram, so the spans they are given must be in ascending order
 * and must not overlap.
 */
#include "proxy/GamePacket.h"

#include "proxy/ClientMessageReader.h"
#include "proxy/ServerMessageReader.h"

#include <cstring>

SequencedHeader ReadSequencedHeader(QByteArrayView datagram) {
    const auto word = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const quint8*>(datagram.data() + at);
        // The words are little-endian: the bytes 05 00 00 80 give 0x80000005, which is read below
        // as sequence 5 with the reliable bit set. The caller must supply at least 8 bytes.
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    };
    const quint32 sequence = word(0);
    const quint32 acknowledged = word(4);
    return {sequence & 0x7fffffffu, (sequence >> 31) != 0, acknowledged & 0x7fffffffu,
            (acknowledged >> 31) != 0};
}

bool IsConnectionless(QByteArrayView datagram) {
    return datagram.size() >= 4 && std::memcmp(datagram.data(), "\xff\xff\xff\xff", 4) == 0;
}

bool SplitPayload(QByteArrayView datagram, int headerSize, MessageSpans& messages) {
    return headerSize == kClientHeaderSize ? ReadClientMessages(datagram, messages)
                                           : ReadServerMessages(datagram, messages);
}

QByteArray RebuildWithout(QByteArrayView datagram, int headerSize, const MessageSpans& dropped) {
    const qsizetype header = qMin<qsizetype>(headerSize, datagram.size());
    // A datagram no longer than its header takes the rebuild path even when nothing is dropped, so
    // a bare 10-byte client header comes back 11 bytes long, ending in a clc_nop.
    if (dropped.isEmpty() && datagram.size() > header)
        return datagram.toByteArray();
    QByteArray rebuilt;
    rebuilt.reserve(datagram.size() + 1);
    qsizetype at = 0;
    for (const MessageSpan& span : dropped) {
        rebuilt.append(datagram.sliced(at, span.start - at));
        at = span.start + span.length;
    }
    rebuilt.append(datagram.sliced(at));
    if (rebuilt.size() == header && headerSize == kClientHeaderSize)
        rebuilt.append(char(clc_nop));
    return rebuilt;
}

QByteArray RebuildReplacing(QByteArrayView datagram, const Replacements& replacements) {
    QByteArray rebuilt;
    rebuilt.reserve(datagram.size() + 64);
    qsizetype at = 0;
    for (const Replacement& replacement : replacements) {
        rebuilt.append(datagram.sliced(at, replacement.message.start - at));
        rebuilt.append(replacement.bytes);
        at = replacement.message.start + replacement.message.length;
    }
    rebuilt.append(datagram.sliced(at));
    return rebuilt;
}
