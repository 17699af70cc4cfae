#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Windows-1252, the ANSI code page of the Windows copies: team messages, IPC data and the ini
// file use it, so Linux and Windows copies read each other's bytes the same way.
namespace win1252 {

// Every byte maps to one character. The five bytes Windows leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the control characters of the same number, so any byte string survives a
// trip through QString unchanged.
QString toUnicode(QByteArrayView bytes);

// A character with no byte in the code page becomes '?', one per character (a surrogate pair
// counts as one).
QByteArray fromUnicode(QStringView text);

// Every character of text has a byte in the code page, so fromUnicode loses nothing.
bool fits(QStringView text);

} // namespace win1252
