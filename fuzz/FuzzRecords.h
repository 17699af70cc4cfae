#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

// The input shape shared by the fuzz targets that replay a conversation: one byte of switches,
// then records, each a two-byte little-endian length and that many bytes (cut short at the end
// of the input). fuzz/seeds.py writes seeds in this shape.
class FuzzRecords {
  public:
    FuzzRecords(const uint8_t* data, size_t size) : m_data(data), m_size(size) {
        if (m_size > 0) {
            m_switches = m_data[0];
            m_pos = 1;
        }
    }

    uint8_t switches() const { return m_switches; }
    bool flag(int bit) const { return (m_switches >> bit) & 1; }

    // The next record; false when the input is used up.
    bool next(QByteArrayView& record) {
        if (m_pos + 2 > m_size)
            return false;
        size_t length = size_t(m_data[m_pos]) | size_t(m_data[m_pos + 1]) << 8;
        m_pos += 2;
        if (length > m_size - m_pos)
            length = m_size - m_pos;
        record = QByteArrayView(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(length));
        m_pos += length;
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    uint8_t m_switches = 0;
};
