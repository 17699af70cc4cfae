#include "auxiliary/MotdDocument.h"

#include "platform/Win1252.h"

#include <QStringDecoder>

namespace {

QString decode(const QByteArray& data) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        return win1252::toUnicode(data);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString trimmedRight(QStringView line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace())
        --end;
    return line.left(end).toString();
}

QString trimmedLeft(QStringView text) {
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    return text.mid(start).toString();
}

// A long line is read in pieces of at most kMaxMotdLine characters, each shown as a line;
// a surrogate pair is never cut in two. The line end and trailing blanks go first, so that
// they never make up a piece of their own.
void appendPieces(QStringList& lines, QStringView rawLine) {
    const QString whole = trimmedRight(rawLine);
    QStringView line(whole);
    do {
        qsizetype length = qMin<qsizetype>(line.size(), kMaxMotdLine);
        if (length < line.size() && line[length - 1].isHighSurrogate())
            --length;
        lines << trimmedRight(line.left(length));
        line = line.mid(length);
    } while (!line.isEmpty());
}

} // namespace

MotdDocument ParseMotd(const QByteArray& data) {
    const QString text = decode(data);
    QList<QStringView> rawLines = QStringView(text).split(u'\n');
    // A final line end closes the last line; it does not start another.
    if (rawLines.size() > 1 && rawLines.last().isEmpty())
        rawLines.removeLast();

    MotdDocument document;
    const QString header = trimmedRight(rawLines.first());
    const qsizetype comma = header.indexOf(u',');
    document.identifier = comma < 0 ? header : trimmedLeft(QStringView(header).mid(comma + 1));
    document.lines << header;
    for (qsizetype i = 1; i < rawLines.size(); ++i)
        appendPieces(document.lines, rawLines[i]);
    return document;
}
