#pragma once

#include "proxy/GamePacket.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <optional>
#include <utility>

// The header of a sequenced datagram: sequence and acknowledgement, each with its top bit (the
// datagram carries reliable data; the sender's count of reliable messages taken, modulo two), and
// for the client's datagrams the qport.
inline QByteArray sequencedHeader(quint32 sequence, bool reliable, quint32 acknowledged,
                                  bool reliableAcknowledged, std::optional<quint16> qport = {}) {
    QByteArray header;
    for (quint32 word : {sequence | (reliable ? 1u << 31 : 0),
                         acknowledged | (reliableAcknowledged ? 1u << 31 : 0)})
        for (int i = 0; i < 4; ++i)
            header.append(char(word >> (8 * i)));
    if (qport) {
        header.append(char(*qport & 0xff));
        header.append(char(*qport >> 8));
    }
    return header;
}

// One complete game message as the proxy injects it.
inline QByteArray message(quint8 opcode, const QByteArray& text) {
    return char(opcode) + text + '\0';
}

// Reads injected messages back the way the game does: a print's level byte, which may be zero,
// comes before its text. A message without its zero byte is returned as it is.
inline QList<QByteArray> SplitMessages(QByteArray payload) {
    QList<QByteArray> messages;
    while (!payload.isEmpty()) {
        const qsizetype textStart = payload[0] == char(svc_print) ? 2 : 1;
        const qsizetype end = payload.indexOf('\0', textStart);
        if (end < 0)
            return messages << payload;
        messages.append(payload.first(end + 1));
        payload = payload.sliced(end + 1);
    }
    return messages;
}

// The smallest frame the game reads: frame numbers, no area bits, a player info that changes
// nothing and no entities.
inline QByteArray frameMessage(qint32 serverFrame = 5, qint32 deltaFrame = 0) {
    QByteArray frame(1, char(svc_frame));
    for (qint32 value : {serverFrame, deltaFrame})
        for (int i = 0; i < 4; ++i)
            frame.append(char(quint32(value) >> (8 * i)));
    frame.append(2, '\0');              // commands dropped, area bytes
    frame.append(char(svc_playerinfo)); // no field changed...
    frame.append(6, '\0');              // ...and no statistic
    frame.append(char(svc_packetentities));
    frame.append(2, '\0'); // entity number 0 ends the entities
    return frame;
}

// A movement message: checksum, last frame, three user commands that change nothing but their
// duration and light level.
inline QByteArray moveMessage() {
    QByteArray move(1, char(clc_move));
    move.append(5, '\x01');
    for (int i = 0; i < 3; ++i)
        move.append(QByteArray("\x00\x10\x40", 3));
    return move;
}

// What a frame's player info changes: the origin (eighths of a unit), the gun's model index and
// statistics by index; anything not given is kept from the frame it is coded against.
struct PlayerChanges {
    std::optional<std::array<qint16, 3>> origin;
    std::optional<quint8> gunIndex;
    QList<std::pair<int, qint16>> stats;
};

// A frame whose player info carries the given changes, coded against deltaFrame (0: alone).
inline QByteArray playerFrameMessage(qint32 serverFrame, qint32 deltaFrame,
                                     const PlayerChanges& changes) {
    const auto appendShort = [](QByteArray& bytes, qint16 value) {
        bytes.append(char(value & 0xff));
        bytes.append(char((value >> 8) & 0xff));
    };
    QByteArray frame(1, char(svc_frame));
    for (qint32 value : {serverFrame, deltaFrame})
        for (int i = 0; i < 4; ++i)
            frame.append(char(quint32(value) >> (8 * i)));
    frame.append(2, '\0'); // commands dropped, area bytes
    frame.append(char(svc_playerinfo));
    const quint16 flags = (changes.origin ? 1 << 1 : 0) | (changes.gunIndex ? 1 << 12 : 0);
    appendShort(frame, qint16(flags));
    if (changes.origin)
        for (qint16 coordinate : *changes.origin)
            appendShort(frame, coordinate);
    if (changes.gunIndex)
        frame.append(char(*changes.gunIndex));
    quint32 statBits = 0;
    for (const auto& [index, value] : changes.stats)
        statBits |= 1u << index;
    for (int i = 0; i < 4; ++i)
        frame.append(char(statBits >> (8 * i)));
    for (int index = 0; index < 32; ++index)
        for (const auto& [changed, value] : changes.stats)
            if (changed == index)
                appendShort(frame, value);
    frame.append(char(svc_packetentities));
    frame.append(2, '\0'); // entity number 0 ends the entities
    return frame;
}

// A config string message.
inline QByteArray configStringMessage(qint16 index, const QByteArray& text) {
    QByteArray config(1, char(svc_configstring));
    config.append(char(index & 0xff));
    config.append(char((index >> 8) & 0xff));
    return config + text + '\0';
}

// The server data message that starts a level.
inline QByteArray serverDataMessage(const QByteArray& levelName) {
    QByteArray data(1, char(svc_serverdata));
    data.append(QByteArray("\x22\x00\x00\x00\x01\x00\x00\x00\x00", 9)); // protocol 34, count 1
    data.append("baseq2");
    data.append('\0');
    data.append(QByteArray("\x00\x00", 2)); // player number
    return data + levelName + '\0';
}
