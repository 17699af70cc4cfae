/*
 * Keeps a private-profile file as a list of parsed lines, each with its original bytes, line end,
 * kind and name, so serialize writes every untouched line back byte for byte. load or parse fills
 * the list; findSection and findKey search it with ASCII case folding, and the first match wins.
 * Reads take values through valueOf; writes rebuild one line through parseLine or add lines
 * through insertLine. Text values decode by their own bytes, while writes follow m_utf8, decided
 * once per parse.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/Win1252.h"

#include <QFile>

#include <algorithm>
#include <climits>

namespace {

bool isBlank(char c) {
    // The same six bytes as isspace in the C locale; a quote is not among them, so blanks inside
    // quotes survive trimming.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

char lowerAscii(char c) {
    // Only A to Z fold, so bytes of 0x80 and above, such as parts of UTF-8 sequences, must match
    // exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// What a value can hold and still be found again: a line end would split the line, and the
// Windows functions take C strings, so the value ends at a zero byte.
QByteArray storableValue(QByteArrayView value) {
    // Example: a, zero byte, b keeps only "a"; x, CR, LF, y becomes x, two spaces, y.
    const qsizetype zero = value.indexOf('\0');
    QByteArray stored = (zero < 0 ? value : value.first(zero)).toByteArray();
    stored.replace('\r', ' ').replace('\n', ' ');
    return stored;
}

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Plain ASCII is the same in both encodings; anything else that is valid UTF-8 was almost
// certainly written as UTF-8, as Windows-1252 text seldom forms valid UTF-8 sequences.
bool readsAsUtf8(QByteArrayView bytes) {
    // An all-ASCII value gives false here and so is decoded and written as Windows-1252.
    return !isAscii(bytes) && bytes.isValidUtf8();
}

QString decodeValue(QByteArrayView bytes) {
    return readsAsUtf8(bytes) ? QString::fromUtf8(bytes) : win1252::toUnicode(bytes);
}

// Reading drops surrounding blanks and one pair of enclosing quotes; quoting such a value keeps
// it intact through a write and a read.
QByteArray quotedIfNeeded(const QByteArray& value) {
    if (value.isEmpty())
        return value;
    // Example: " a" is written as quote, space, a, quote; and "x" already in quotes gets a second
    // pair, so reading strips only the added one.
    const bool enclosedInQuotes = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (isBlank(value.front()) || isBlank(value.back()) || enclosedInQuotes)
        return '"' + value + '"';
    return value;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::load() {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        parse({});
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        parse({});
        return false;
    }
    parse(bytes);
    return true;
}

void IniFile::parse(QByteArrayView bytes) {
    m_lines.clear();
    m_newline = "\n";
    // The mark is removed before splitting, so it is not part of the first line, and serialize
    // puts it back.
    m_byteOrderMark = bytes.startsWith(kByteOrderMark);
    if (m_byteOrderMark)
        bytes = bytes.sliced(kByteOrderMark.size());
    // With a mark the file counts as UTF-8 even when its bytes are plain ASCII.
    m_utf8 = m_byteOrderMark || readsAsUtf8(bytes);
    bool newlineSeen = false;
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        QByteArrayView text = lf < 0 ? bytes : bytes.first(lf);
        QByteArray eol;
        if (lf >= 0) {
            eol = "\n";
            if (text.endsWith('\r')) {
                text.chop(1);
                eol = "\r\n";
            }
            // The first line end found sets the style of inserted lines; a file with no line end
            // keeps "\n".
            if (!newlineSeen) {
                m_newline = eol;
                newlineSeen = true;
            }
        }
        m_lines.push_back(parseLine(text.toByteArray(), eol));
        // A file ending in '\n' leaves bytes empty and so gets no empty last line; a last line
        // without '\n' keeps an empty eol.
        bytes = lf < 0 ? QByteArrayView() : bytes.sliced(lf + 1);
    }
}

IniFile::Line IniFile::parseLine(QByteArray text, QByteArray eol) {
    Line line;
    line.text = std::move(text);
    line.eol = std::move(eol);
    const QByteArrayView content = trimmed(line.text);
    if (content.startsWith('[')) {
        // content begins with '[', so close is -1 when no ']' follows, and such a line stays
        // Other, neither opening a section nor ending the one before.
        const qsizetype close = content.indexOf(']');
        if (close > 0) {
            line.kind = LineKind::Section;
            line.name = trimmed(content.sliced(1, close - 1)).toByteArray();
        }
        return line;
    }
    // Only ';' marks a comment; a line starting with '#' that holds '=' is read as a key.
    if (content.startsWith(';'))
        return line;
    // The first '=' splits name from value, so "a=b=c" has key "a" and value "b=c".
    const qsizetype equals = line.text.indexOf('=');
    if (equals < 0)
        return line;
    line.name = trimmed(QByteArrayView(line.text).first(equals)).toByteArray();
    if (line.name.isEmpty())
        return line;
    line.kind = LineKind::Key;
    // valueStart skips the blanks after '=', so a rewrite keeps "key = " and replaces only what
    // follows.
    line.valueStart = equals + 1;
    while (line.valueStart < line.text.size() && isBlank(line.text[line.valueStart]))
        ++line.valueStart;
    return line;
}

QByteArray IniFile::valueOf(const Line& line) {
    // Example: a line k = "  x  " reads as two spaces, x, two spaces: outer blanks go, those
    // inside the quotes stay.
    QByteArrayView value = trimmed(QByteArrayView(line.text).sliced(line.valueStart));
    // A lone '"' has size 1 and is returned as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.sliced(1, value.size() - 2);
    return value.toByteArray();
}

std::optional<IniFile::Range> IniFile::findSection(QByteArrayView section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != LineKind::Section ||
            !equalsIgnoringAsciiCase(m_lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        // A section runs to the next header of any name, so keys under a later duplicate header
        // are never found.
        while (end < m_lines.size() && m_lines[end].kind != LineKind::Section)
            ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniFile::findKey(QByteArrayView section, QByteArrayView key) const {
    const auto range = findSection(section);
    if (!range)
        return std::nullopt;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        if (m_lines[i].kind == LineKind::Key && equalsIgnoringAsciiCase(m_lines[i].name, key))
            return i;
    }
    return std::nullopt;
}

bool IniFile::contains(QByteArrayView section, QByteArrayView key) const {
    return findKey(section, key).has_value();
}

QByteArray IniFile::readString(QByteArrayView section, QByteArrayView key,
                               QByteArrayView def) const {
    const auto index = findKey(section, key);
    return index ? valueOf(m_lines[*index]) : def.toByteArray();
}

int IniFile::readInt(QByteArrayView section, QByteArrayView key, int def) const {
    const auto index = findKey(section, key);
    if (!index)
        return def;
    const QByteArray value = valueOf(m_lines[*index]);
    if (value.isEmpty())
        return def;
    qsizetype i = 0;
    const bool negative = value[0] == '-';
    if (value[0] == '-' || value[0] == '+')
        ++i;
    // For a negative value the cap is 2147483648, the magnitude of INT_MIN, so "-99999999999"
    // gives INT_MIN and "99999999999" gives INT_MAX; "12abc" gives 12 and "-" gives 0.
    const qint64 limit = negative ? -qint64(INT_MIN) : qint64(INT_MAX);
    qint64 magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (value[i] - '0'));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

void IniFile::writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    const QByteArray stored = storableValue(value);
    if (const auto index = findKey(section, key)) {
        Line& line = m_lines[*index];
        // An unchanged value leaves the line as it was, with its own quoting and spacing.
        if (valueOf(line) == stored)
            return;
        // Re-parsing the rebuilt text renews name and valueStart; the line keeps its old line end.
        line = parseLine(line.text.left(line.valueStart) + quotedIfNeeded(stored), line.eol);
        return;
    }
    const QByteArray keyLine = key.toByteArray() + '=' + quotedIfNeeded(stored);
    if (const auto range = findSection(section)) {
        // A new key goes right after the section's last key, ahead of any trailing comments or
        // blank lines; in a section with no keys it follows the header.
        std::size_t after = range->header;
        for (std::size_t i = range->header + 1; i < range->end; ++i) {
            if (m_lines[i].kind == LineKind::Key)
                after = i;
        }
        insertLine(after + 1, keyLine);
        return;
    }
    // A blank line separates a new section from existing text, unless the file is empty or already
    // ends with a blank line.
    if (!m_lines.empty() && !trimmed(m_lines.back().text).isEmpty())
        insertLine(m_lines.size(), QByteArray());
    insertLine(m_lines.size(), '[' + section.toByteArray() + ']');
    insertLine(m_lines.size(), keyLine);
}

void IniFile::writeInt(QByteArrayView section, QByteArrayView key, int value) {
    writeString(section, key, QByteArray::number(value));
}

QString IniFile::readText(QByteArrayView section, QByteArrayView key, const QString& def) const {
    const auto index = findKey(section, key);
    return index ? decodeValue(valueOf(m_lines[*index])) : def;
}

void IniFile::writeText(QByteArrayView section, QByteArrayView key, const QString& value) {
    // A value typed by hand in a UTF-8 editor stays UTF-8 while it is not changed.
    if (contains(section, key) && readText(section, key, {}) == value)
        return;
    if (!m_utf8) {
        const QByteArray ansi = win1252::fromUnicode(value);
        // Windows-1252 is used only when it converts back to the same text and its bytes would not
        // be read back as UTF-8; otherwise UTF-8 is written.
        if (win1252::toUnicode(ansi) == value && !readsAsUtf8(ansi)) {
            writeString(section, key, ansi);
            return;
        }
    }
    writeString(section, key, value.toUtf8());
}

void IniFile::insertLine(std::size_t at, QByteArray text) {
    // A last line that had no line end gets the file's style before a line follows it, so the two
    // do not merge.
    if (at > 0 && m_lines[at - 1].eol.isEmpty())
        m_lines[at - 1].eol = m_newline;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at),
                   parseLine(std::move(text), m_newline));
}

QByteArray IniFile::serialize() const {
    QByteArray bytes = m_byteOrderMark ? kByteOrderMark.toByteArray() : QByteArray();
    for (const Line& line : m_lines)
        bytes += line.text + line.eol;
    return bytes;
}

bool IniFile::save(QString* error) const {
    return AtomicFile::Write(m_path, serialize(), AtomicFile::Access::Private, error);
}
