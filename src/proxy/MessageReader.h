#pragma once

#include "proxy/GamePacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstring>

// A cursor over the little-endian fields of game messages. A read past the end yields zero and
// marks the cursor failed, as the game itself treats a message that overruns its datagram: the
// caller then takes nothing it read as true.
class MessageReader {
  public:
    explicit MessageReader(QByteArrayView bytes, qsizetype position = 0)
        : m_data(bytes.data()), m_size(bytes.size()), m_position(position) {}
    // The cursor keeps no copy: a temporary array would be gone before the first read.
    explicit MessageReader(QByteArray&&, qsizetype = 0) = delete;

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_position >= m_size; }
    qsizetype position() const { return m_position; }

    quint8 byte() {
        if (!take(1))
            return 0;
        return quint8(m_data[m_position - 1]);
    }
    qint8 signedByte() { return qint8(byte()); }
    qint16 shortValue() {
        if (!take(2))
            return 0;
        const auto* p = reinterpret_cast<const quint8*>(m_data + m_position - 2);
        return qint16(quint16(p[0] | (p[1] << 8)));
    }
    qint32 longValue() {
        if (!take(4))
            return 0;
        const auto* p = reinterpret_cast<const quint8*>(m_data + m_position - 4);
        return qint32(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) |
                      (quint32(p[3]) << 24));
    }
    // The text up to its zero byte, which is consumed. As the game reads it, a string without one
    // runs to the end of the datagram and ends there; unterminated() then tells so, since the
    // game client refuses that in a server datagram while the server takes it from the client.
    QByteArrayView string() {
        const char* start = m_data + m_position;
        const auto* zero =
            atEnd() ? nullptr
                    : static_cast<const char*>(std::memchr(start, 0, size_t(m_size - m_position)));
        if (!zero) {
            const qsizetype length = m_size - qMin(m_position, m_size);
            m_unterminated = true;
            m_position = m_size;
            return QByteArrayView(start, length);
        }
        m_position += zero - start + 1;
        return QByteArrayView(start, zero - start);
    }
    bool unterminated() const { return m_unterminated; }
    void skip(qsizetype count) { take(count); }
    // The next count bytes without moving on, or null when fewer remain: lets a hot loop read a
    // field of several bytes with one bounds check. advance() then moves past what it read.
    const quint8* peek(qsizetype count) const {
        return count <= m_size - m_position ? reinterpret_cast<const quint8*>(m_data + m_position)
                                            : nullptr;
    }
    void advance(qsizetype count) { take(count); }
    void fail() {
        m_ok = false;
        m_position = m_size;
    }

  private:
    // A failed cursor stands at the end, so every later read fails too.
    bool take(qsizetype count) {
        if (count < 0 || count > m_size - m_position) {
            m_ok = false;
            m_position = m_size;
            return false;
        }
        m_position += count;
        return true;
    }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_position;
    bool m_ok = true;
    bool m_unterminated = false;
};

// Reads the payload after the header message by message, each with readMessage(reader, opcode),
// which reads what follows its opcode and says whether the game would take it. True only when
// every message reads and the last one ends where the datagram ends.
template <typename ReadMessage>
bool ReadMessageStream(QByteArrayView datagram, int headerSize, MessageSpans& messages,
                       ReadMessage readMessage) {
    messages.clear();
    if (datagram.size() < headerSize)
        return false;
    MessageReader in(datagram, headerSize);
    while (!in.atEnd()) {
        const qsizetype start = in.position();
        const quint8 opcode = in.byte();
        if (!readMessage(in, opcode))
            return false;
        messages.append({opcode, start, in.position() - start});
    }
    return true;
}
