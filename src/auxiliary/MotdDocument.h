#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The message-of-the-day document as read from the web: its first line is a header whose
// text after the first comma identifies the message; every line is shown.
struct MotdDocument {
    // After the header's first comma, without leading white space; the whole header line
    // when it has no comma.
    QString identifier;
    // The lines to show, without trailing white space: the header line first (always
    // present, empty for an empty document), then the message lines, each at most
    // kMaxMotdLine characters (a longer line becomes several).
    QStringList lines;
};

inline constexpr int kMaxMotdLine = 1023;

// Lines end in LF or CR LF. The text is UTF-8 when it is valid UTF-8, else Windows-1252,
// the code page of the older documents.
MotdDocument ParseMotd(const QByteArray& data);
