#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// One datagram of a recorded game session, as it reached the relay.
struct CaptureRecord {
    bool fromClient = false;
    QByteArray datagram;
};

// The records of a capture under the fixtures folder: each is 'C' (from the game client) or 'S'
// (from the game server), a two-byte little-endian length and the datagram. Empty when the file
// is missing or malformed.
inline QList<CaptureRecord> LoadCapture(const QString& name) {
    QFile file(qEnvironmentVariable("VX_FIXTURES") + QStringLiteral("/captures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QList<CaptureRecord> records;
    qsizetype at = 0;
    while (at < data.size()) {
        if (at + 3 > data.size() || (data[at] != 'C' && data[at] != 'S'))
            return {};
        const qsizetype length = quint8(data[at + 1]) | quint8(data[at + 2]) << 8;
        if (at + 3 + length > data.size())
            return {};
        records.append({data[at] == 'C', data.sliced(at + 3, length)});
        at += 3 + length;
    }
    return records;
}

inline QList<QByteArray> CaptureDatagrams(bool fromClient) {
    QList<QByteArray> datagrams;
    for (const CaptureRecord& record : LoadCapture(QStringLiteral("backup-session.dgrams")))
        if (record.fromClient == fromClient)
            datagrams.append(record.datagram);
    return datagrams;
}
