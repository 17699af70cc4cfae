#include "proxy/GamePacket.h"

bool IsConnectionless(QByteArrayView datagram) {
    return datagram.size() >= 4 && datagram.first(4) == QByteArrayView("\xff\xff\xff\xff", 4);
}

QList<QByteArray> SplitPayload(QByteArrayView datagram, int headerSize) {
    QList<QByteArray> pieces;
    if (datagram.size() <= headerSize)
        return pieces;
    QByteArrayView rest = datagram.sliced(headerSize);
    while (!rest.isEmpty()) {
        const qsizetype length = FirstPieceLength(rest);
        pieces.append(QByteArray::fromRawData(rest.data(), length));
        rest = rest.sliced(length);
    }
    return pieces;
}

qsizetype FirstPieceLength(QByteArrayView rest) {
    // A plain loop: pieces are mostly a few bytes long, where a library search costs more to set
    // up than it saves.
    const char* const data = rest.data();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (data[i] == '\0')
            return i + 1;
    }
    return rest.size();
}

QByteArray Rebuild(QByteArrayView datagram, int headerSize, const QList<QByteArray>& kept) {
    QByteArray rebuilt = datagram.first(qMin<qsizetype>(headerSize, datagram.size())).toByteArray();
    if (kept.isEmpty()) {
        if (headerSize == kClientHeaderSize)
            rebuilt.append(char(clc_nop));
        return rebuilt;
    }
    for (const QByteArray& piece : kept)
        rebuilt.append(piece);
    return rebuilt;
}

QByteArray RebuildWithout(QByteArrayView datagram, int headerSize,
                          const QList<PieceSpan>& dropped) {
    const qsizetype header = qMin<qsizetype>(headerSize, datagram.size());
    if (dropped.isEmpty() && datagram.size() > header)
        return datagram.toByteArray();
    QByteArray rebuilt;
    rebuilt.reserve(datagram.size() + 1);
    qsizetype at = 0;
    for (const PieceSpan& span : dropped) {
        rebuilt.append(datagram.sliced(at, span.start - at));
        at = span.start + span.length;
    }
    rebuilt.append(datagram.sliced(at));
    if (rebuilt.size() == header && headerSize == kClientHeaderSize)
        rebuilt.append(char(clc_nop));
    return rebuilt;
}
