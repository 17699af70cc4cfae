/*
 * Builds frames and turns them into wire bytes. The factory functions fill only the fields their
 * type carries. body() writes the type byte and then that type's fields, with 16-bit numbers low
 * byte first and the item behind a one-byte length. encode() puts a four-byte little-endian length
 * in front. Both return empty bytes for a frame that does not fit, and callers take that as
 * refusal.
 */
#include "platform/DdeFrame.h"

namespace {

// Low byte first: 0x8000 is written as 00 80.
void appendU16(QByteArray& out, quint16 value) {
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

} // namespace

DdeFrame DdeFrame::connect(const QByteArray& topic) {
    DdeFrame frame;
    frame.type = DdeFrameType::Connect;
    frame.topic = topic;
    return frame;
}

DdeFrame DdeFrame::poke(quint16 format, const QByteArray& item, const QByteArray& data) {
    DdeFrame frame;
    frame.type = DdeFrameType::Poke;
    frame.format = format;
    frame.item = item;
    frame.data = data;
    return frame;
}

DdeFrame DdeFrame::request(quint16 format, const QByteArray& item) {
    DdeFrame frame;
    frame.type = DdeFrameType::Request;
    frame.format = format;
    frame.item = item;
    return frame;
}

DdeFrame DdeFrame::ack(quint16 status) {
    DdeFrame frame;
    frame.type = DdeFrameType::Ack;
    frame.status = status;
    return frame;
}

DdeFrame DdeFrame::dataReply(quint16 format, const QByteArray& item, const QByteArray& data) {
    DdeFrame frame;
    frame.type = DdeFrameType::Data;
    frame.format = format;
    frame.item = item;
    frame.data = data;
    return frame;
}

DdeFrame DdeFrame::noData() {
    // A default frame already has type NoData and no fields.
    return DdeFrame();
}

QByteArray DdeFrame::body() const {
    QByteArray out;
    out.append(char(type));
    switch (type) {
    case DdeFrameType::Connect:
        out.append(topic);
        break;
    case DdeFrameType::Poke:
    case DdeFrameType::Request:
    case DdeFrameType::Data:
        // Checked before writing, since the length goes into one byte: 256 would be written as 0.
        if (item.size() > DdeMaxItemLength)
            return {};
        appendU16(out, format);
        out.append(char(item.size()));
        out.append(item);
        // REQUEST carries no data block.
        if (type != DdeFrameType::Request)
            out.append(data);
        break;
    case DdeFrameType::Ack:
        appendU16(out, status);
        break;
    case DdeFrameType::NoData:
        break;
    }
    // The limit covers the type byte and all fields, the same bound the reader applies to a length
    // prefix.
    if (out.size() > DdeMaxFrameLength)
        return {};
    return out;
}

QByteArray DdeFrame::encode() const {
    const QByteArray frameBody = body();
    // A body that fits always holds its type byte, so an empty one can only mean refusal.
    if (frameBody.isEmpty())
        return {};
    const quint32 length = quint32(frameBody.size());
    QByteArray out;
    out.reserve(DdeLengthPrefixSize + frameBody.size());
    // A body of 300 bytes gets the prefix 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((length >> shift) & 0xff));
    out.append(frameBody);
    return out;
}

QByteArray DdeFrame::text(QByteArrayView block) {
    const qsizetype end = block.indexOf('\0');
    return (end < 0 ? block : block.first(end)).toByteArray();
}
