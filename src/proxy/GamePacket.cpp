#include "proxy/GamePacket.h"

#include "proxy/ClientMessageReader.h"
#include "proxy/ServerMessageReader.h"

#include <cstring>

bool IsConnectionless(QByteArrayView datagram) {
    return datagram.size() >= 4 && std::memcmp(datagram.data(), "\xff\xff\xff\xff", 4) == 0;
}

bool SplitPayload(QByteArrayView datagram, int headerSize, MessageSpans& messages) {
    return headerSize == kClientHeaderSize ? ReadClientMessages(datagram, messages)
                                           : ReadServerMessages(datagram, messages);
}

QByteArray RebuildWithout(QByteArrayView datagram, int headerSize, const MessageSpans& dropped) {
    const qsizetype header = qMin<qsizetype>(headerSize, datagram.size());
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
