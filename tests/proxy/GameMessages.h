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
