#include "proxy/GamePacket.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool IsConnectionless(QByteArrayView datagram) {
    return datagram.size() >= 4 && datagram.first(4) == QByteArrayView("\xff\xff\xff\xff", 4);
}

QList<QByteArray> SplitPayload(QByteArrayView datagram, int headerSize) {
    QList<QByteArray> pieces;
    if (datagram.size() <= headerSize)
        return pieces;
    PieceSpans spans;
    FindPieces(datagram, headerSize, spans);
    for (const PieceSpan& span : spans)
        pieces.append(QByteArray::fromRawData(datagram.data() + span.start, span.length));
    return pieces;
}

void FindPieces(QByteArrayView datagram, int headerSize, PieceSpans& pieces) {
    pieces.clear();
    const char* const data = datagram.data();
    const qsizetype size = datagram.size();
    qsizetype start = headerSize;
    auto cutAt = [&](qsizetype zero) {
        pieces.append({start, zero + 1 - start});
        start = zero + 1;
    };
    // Every datagram is scanned whole, and most pieces are a few bytes long: the zero bytes are
    // found sixteen at a time, and a piece costs one step over a bit mask.
    qsizetype i = start;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))); mask;
             mask &= mask - 1)
            cutAt(i + std::countr_zero(mask));
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == '\0')
            cutAt(i);
    }
    if (start < size)
        pieces.append({start, size - start});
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

QByteArray RebuildWithout(QByteArrayView datagram, int headerSize, const PieceSpans& dropped) {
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
