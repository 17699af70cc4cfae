/*
 * Splits fed bytes into frames and parses each frame's body. feed() appends to one buffer, first
 * dropping what next() has already taken. next() reads the four-byte length, waits until the whole
 * frame is buffered, parses it with parseBody() and only then moves m_pos past it. The first error
 * sticks: later feeds are ignored and every later next() fails.
 */
#include "platform/DdeFrameReader.h"

namespace {

// Callers make sure that at + 1 lies inside bytes.
quint16 readU16(QByteArrayView bytes, qsizetype at) {
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

// Format (2 bytes), item length (1 byte) and the item, as POKE, REQUEST and DATA carry them.
// Returns the offset after the item, or -1 when they do not fit.
qsizetype readFormatAndItem(QByteArrayView body, DdeFrame& frame) {
    // Type byte, two format bytes and the item length byte: four bytes at least.
    if (body.size() < 4)
        return -1;
    frame.format = readU16(body, 1);
    const qsizetype itemLength = quint8(body[3]);
    // A body of 10 bytes with an item length of 8 needs 12 bytes, so it is refused.
    if (body.size() < 4 + itemLength)
        return -1;
    frame.item = body.sliced(4, itemLength).toByteArray();
    return 4 + itemLength;
}

} // namespace

void DdeFrameReader::feed(QByteArrayView bytes) {
    if (m_error != Error::None)
        return;
    // Consumed bytes are removed only here, so next() only has to move an offset forward.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

DdeFrameReader::Result DdeFrameReader::next(DdeFrame& frame) {
    if (m_error != Error::None)
        return Result::Failed;
    const QByteArrayView pending = QByteArrayView(m_buffer).sliced(m_pos);
    if (pending.size() < DdeLengthPrefixSize)
        return Result::NeedMore;
    quint32 length = 0;
    for (int i = 0; i < DdeLengthPrefixSize; ++i)
        length |= quint32(quint8(pending[i])) << (8 * i);
    // Judged from the prefix alone, so an oversize frame is refused before it is buffered.
    if (length > quint32(DdeMaxFrameLength))
        m_error = Error::Oversize;
    else if (length == 0)
        m_error = Error::Empty;
    if (m_error != Error::None)
        return Result::Failed;
    if (pending.size() < DdeLengthPrefixSize + qsizetype(length))
        return Result::NeedMore;

    DdeFrame parsed;
    m_error = parseBody(pending.sliced(DdeLengthPrefixSize, length), parsed);
    if (m_error != Error::None)
        return Result::Failed;
    // The offset moves only after a frame parses, so a failing frame stays at the front of the
    // buffer.
    m_pos += DdeLengthPrefixSize + length;
    frame = std::move(parsed);
    return Result::Frame;
}

DdeFrameReader::Error DdeFrameReader::parseBody(QByteArrayView body, DdeFrame& frame) {
    if (body.isEmpty())
        return Error::Empty;
    // parseBody() can also be called on its own, so it repeats the size checks that next() makes
    // from the prefix.
    if (body.size() > DdeMaxFrameLength)
        return Error::Oversize;
    const quint8 type = quint8(body[0]);
    if (type < quint8(DdeFrameType::Connect) || type > quint8(DdeFrameType::NoData))
        return Error::UnknownType;

    frame = DdeFrame();
    frame.type = DdeFrameType(type);
    switch (frame.type) {
    case DdeFrameType::Connect:
        frame.topic = body.sliced(1).toByteArray();
        return Error::None;
    case DdeFrameType::Poke:
    case DdeFrameType::Data: {
        const qsizetype dataStart = readFormatAndItem(body, frame);
        if (dataStart < 0)
            return Error::BadFields;
        // The data block is whatever follows the item, and it may be empty.
        frame.data = body.sliced(dataStart).toByteArray();
        return Error::None;
    }
    case DdeFrameType::Request:
        // The item must end exactly at the end of the body; any byte after it counts as BadFields.
        return readFormatAndItem(body, frame) == body.size() ? Error::None : Error::BadFields;
    case DdeFrameType::Ack:
        if (body.size() != 3)
            return Error::BadFields;
        frame.status = readU16(body, 1);
        return Error::None;
    case DdeFrameType::NoData:
        return body.size() == 1 ? Error::None : Error::BadFields;
    }
    // Not reached for the six checked types.
    return Error::UnknownType;
}
