/*
 * Reads zero-terminated strings from a byte buffer, marking the reader failed when no string fits.
 */
#include "proxy/MessageReader.h"

#include <cstring>

QByteArrayView MessageReader::string() {
    if (m_position >= m_size) {
        m_ok = false;
        return {};
    }
    const char* start = m_data + m_position;
    const auto* zero = static_cast<const char*>(std::memchr(start, 0, size_t(m_size - m_position)));
    if (!zero) {
        m_ok = false;
        m_position = m_size;
        return {};
    }
    // Steps past the zero byte; the returned view excludes it.
    m_position += zero - start + 1;
    return QByteArrayView(start, zero - start);
}
