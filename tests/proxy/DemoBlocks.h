#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

// The blocks of a recorded demo under the fixtures folder: each is the payload of one sequenced
// server datagram. A demo is a run of blocks, each a 4-byte little-endian length and that many
// bytes; a length of -1 ends it. Returns an empty list when the file is missing or malformed.
inline QList<QByteArray> LoadDemoBlocks(const QString& name) {
    QFile file(qEnvironmentVariable("VX_FIXTURES") + QStringLiteral("/demos/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QList<QByteArray> blocks;
    qsizetype at = 0;
    while (at + 4 <= data.size()) {
        const qint32 length = qFromLittleEndian<qint32>(data.constData() + at);
        at += 4;
        if (length == -1)
            return blocks;
        if (length < 0 || at + length > data.size())
            return {};
        blocks.append(data.sliced(at, length));
        at += length;
    }
    return {};
}

// A realistic sequenced server datagram around a demo block: sequence and acknowledgement with
// their top bits set, as on a live connection with reliable data.
inline QByteArray ServerDatagram(const QByteArray& payload, quint32 sequence = 0x80000123) {
    QByteArray datagram(8, '\0');
    qToLittleEndian<quint32>(sequence, datagram.data());
    qToLittleEndian<quint32>(0x80000045, datagram.data() + 4);
    return datagram + payload;
}
