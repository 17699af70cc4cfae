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
        const qsizetype zero = rest.indexOf('\0');
        const qsizetype length = zero < 0 ? rest.size() : zero + 1;
        pieces.append(rest.first(length).toByteArray());
        rest = rest.sliced(length);
    }
    return pieces;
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
