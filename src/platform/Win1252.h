#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Windows-1252, the code page of team messages, IPC data and the ini file, so that Linux and
// Windows copies exchange the same bytes.
namespace win1252 {

// Every byte maps to one character; the five bytes the code page leaves undefined map to the
// control characters of the same value, as Windows does.
QString toUnicode(QByteArrayView bytes);
// Characters the code page cannot hold become '?'.
QByteArray fromUnicode(QStringView text);

} // namespace win1252
