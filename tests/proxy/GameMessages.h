#pragma once

#include "proxy/GamePacket.h"

#include <QByteArray>
#include <QList>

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
