/*
 * Converts between Windows-1252 bytes and UTF-16 text. Bytes 0x80 to 0x9F go through the 32-entry
 * table, and every other byte becomes the code point of the same value. The reverse direction and
 * fits look each unit up the same way.
 */
#include "platform/Win1252.h"

#include <array>

namespace win1252 {
namespace {

// Bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char kUnmappable = '?';

char byteFor(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    // A linear search of the 32 entries; a control character in that range that is not in the
    // table, such as U+0085, also ends as '?'.
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit)
            return static_cast<char>(0x80 + i);
    }
    return kUnmappable;
}

} // namespace

QString toUnicode(QByteArrayView bytes) {
    // There is exactly one character per byte, so the string is sized up front and filled in
    // place.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? QChar(kHighControls[byte - 0x80]) : QChar(byte);
    }
    return text;
}

QByteArray fromUnicode(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is one character outside the BMP, so it gives one '?' and both units are
        // consumed; a lone surrogate also gives '?'.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            bytes.append(kUnmappable);
            continue;
        }
        bytes.append(c.isSurrogate() ? kUnmappable : byteFor(c.unicode()));
    }
    return bytes;
}

bool fits(QStringView text) {
    for (const QChar c : text) {
        if (c.isSurrogate() ||
            (byteFor(c.unicode()) == kUnmappable && c != QLatin1Char(kUnmappable)))
            return false;
    }
    return true;
}

} // namespace win1252
