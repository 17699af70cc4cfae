#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Frame types of the local DDE counterpart; docs/ipc.md is the wire form.
enum class DdeFrameType : quint8 {
    Connect = 1, // client to server: the topic
    Poke = 2,    // client to server: format, item, data block
    Request = 3, // client to server: format, item
    Ack = 4,     // server to client, answering Poke: status
    Data = 5,    // server to client, answering Request: format, item, data block
    NoData = 6,  // server to client, answering Request that has no reply
};

// The one data format the system uses (CF_TEXT).
inline constexpr quint16 DdeFormatText = 1;
// ACK status of a poke the server served, and of one it did not.
inline constexpr quint16 DdeAckProcessed = 0x8000;
inline constexpr quint16 DdeAckNotProcessed = 0;
// Largest value of a frame's length prefix: the type byte and the fields.
inline constexpr qsizetype DdeMaxFrameLength = 65536;
// Size of the little-endian length prefix in front of every frame.
inline constexpr qsizetype DdeLengthPrefixSize = 4;
// An item name travels with a one-byte length.
inline constexpr qsizetype DdeMaxItemLength = 255;

// One frame of the wire form; which fields count depends on the type.
struct DdeFrame {
    DdeFrameType type = DdeFrameType::NoData;
    QByteArray topic;   // Connect
    quint16 format = 0; // Poke, Request, Data
    QByteArray item;    // Poke, Request, Data
    QByteArray data;    // Poke, Data: the data block
    quint16 status = 0; // Ack

    static DdeFrame connect(const QByteArray& topic);
    static DdeFrame poke(quint16 format, const QByteArray& item, const QByteArray& data);
    static DdeFrame request(quint16 format, const QByteArray& item);
    static DdeFrame ack(quint16 status);
    static DdeFrame dataReply(quint16 format, const QByteArray& item, const QByteArray& data);
    static DdeFrame noData();

    // The body: type byte and fields, without the length prefix; empty when a field does not
    // fit the wire form (an item over 255 bytes, a body over 65536 bytes).
    QByteArray body() const;
    // The length prefix and the body, ready to write; empty when the frame does not fit.
    QByteArray encode() const;

    // A data block read as text: the bytes before its first zero byte, or all of them.
    static QByteArray text(QByteArrayView block);
};
