#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// A Windows private-profile file ("[Section]" headers, "KEY=value" lines) read and written the
// way GetPrivateProfileString and WritePrivateProfileString do, on raw bytes. A hand-edited file
// keeps its comments, unknown keys, order and line ends through a write.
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

    QByteArray serialize() const;
    // Replaces the file atomically with mode 0600; on failure the old file is left untouched.
    bool save() const;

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
};
