#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// A Windows private-profile file ("[Section]" headers, "KEY=value" lines) read and written the
// way GetPrivateProfileString and WritePrivateProfileString do, on raw bytes. A hand-edited file
// keeps its comments, unknown keys, order, line ends and UTF-8 byte order mark through a write.
//
// Text values: Windows copies write Windows-1252, which has no room for most alphabets. A value
// whose bytes are valid UTF-8 and not plain ASCII reads as UTF-8, any other as Windows-1252. A
// file that begins with a UTF-8 byte order mark, or that as a whole is valid UTF-8 holding some
// non-ASCII text, is a UTF-8 file and gets every value written as UTF-8. In any other file a
// value is written in Windows-1252 when that reads back exactly, else in UTF-8.
class IniFile {
  public:
    explicit IniFile(QString path);

    // False when the file is missing or unreadable; the contents are then empty.
    bool load();
    void parse(QByteArrayView bytes);

    bool contains(QByteArrayView section, QByteArrayView key) const;
    // The value without its surrounding blanks and one pair of enclosing double quotes; def
    // when the section or key is missing. An empty value is returned as empty.
    QByteArray readString(QByteArrayView section, QByteArrayView key, QByteArrayView def) const;
    // An optional sign and the digits up to the first non-digit (saturated to the int range);
    // a value without digits gives 0, a missing or empty one gives def.
    int readInt(QByteArrayView section, QByteArrayView key, int def) const;

    // Replaces the first matching key's value in place, or appends the key at the end of the
    // first matching section, or appends the section at the end of the file.
    void writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value);
    void writeInt(QByteArrayView section, QByteArrayView key, int value);

    // readString and writeString for text, in the encodings described above. A value that
    // already reads as the given text is left in whatever form it has.
    QString readText(QByteArrayView section, QByteArrayView key, const QString& def) const;
    void writeText(QByteArrayView section, QByteArrayView key, const QString& value);
    bool isUtf8() const { return m_utf8; }

    QByteArray serialize() const;
    // Replaces the file atomically with mode 0600; on failure the old file is left untouched.
    // A file that exists but may not be written (read-only) is not replaced. False with
    // *error saying why in words.
    bool save(QString* error = nullptr) const;

    const QString& path() const { return m_path; }

  private:
    enum class LineKind { Other, Section, Key };
    struct Line {
        QByteArray text; // without the line end
        QByteArray eol;  // "\r\n", "\n", or empty for a last line without one
        LineKind kind = LineKind::Other;
        QByteArray name;           // section or key name, blanks removed
        qsizetype valueStart = -1; // for a key: where the value begins in text
    };
    struct Range {
        std::size_t header;
        std::size_t end; // one past the section's last line
    };

    static Line parseLine(QByteArray text, QByteArray eol);
    static QByteArray valueOf(const Line& line);
    std::optional<Range> findSection(QByteArrayView section) const;
    std::optional<std::size_t> findKey(QByteArrayView section, QByteArrayView key) const;
    void insertLine(std::size_t at, QByteArray text);

    QString m_path;
    std::vector<Line> m_lines;
    QByteArray m_newline = "\n"; // line end of new lines: the loaded file's style
    bool m_byteOrderMark = false;
    bool m_utf8 = false;
};
