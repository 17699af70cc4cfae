/*
 * Turns a TeamStatus into a tab-separated line, back again, and into readable text. Encoding
 * writes a version, two flag words, clamped health and armour, and four text fields of at most 100
 * UTF-8 bytes with control characters turned to spaces. Decoding demands at least nine fields, a
 * version of 1 or more, known flag words and in-range numbers, and cleans the text fields the same
 * way. Fields past the ninth are ignored, so a longer line still decodes.
 */
#include "team/TeamStatus.h"

#include <QList>

#include <algorithm>

namespace {

constexpr char kVersion[] = "1";
constexpr qsizetype kFieldCount = 9;
// Longer than any map, weapon, place or server a game shows; four of them and the rest fit one
// team message.
constexpr qsizetype kMaxField = 100;
// Health and armour as the game's 16-bit statistics hold them.
constexpr int kMinStat = -32768;
constexpr int kMaxStat = 32767;

// Whole characters only: a cut never leaves half of one.
QByteArray field(const QString& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken whole; a lone high surrogate at the very end counts as one
        // character.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QString character = text.sliced(i, length);
        // A tab is below 0x20, so a tab in a name becomes a space and cannot split the field.
        if (character[0].unicode() < 0x20 || character[0].unicode() == 0x7f)
            character = QStringLiteral(" ");
        const QByteArray encoded = character.toUtf8();
        // Stops at the first character that does not fit: with 99 bytes used and a 2-byte
        // character next, the field ends at 99 bytes.
        if (bytes.size() + encoded.size() > kMaxField)
            break;
        bytes += encoded;
        i += length;
    }
    return bytes;
}

QString text(QByteArrayView bytes) {
    // The bytes are cut to 100 before decoding; a cut through a multi-byte character decodes as a
    // replacement character.
    QString read = QString::fromUtf8(bytes.first(std::min(bytes.size(), kMaxField)));
    for (QChar& c : read) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return read;
}

std::optional<int> stat(QByteArrayView bytes) {
    bool ok = false;
    // toInt fails on an empty or non-numeric field; a number outside the 16-bit range fails too.
    const int value = bytes.toInt(&ok);
    if (!ok || value < kMinStat || value > kMaxStat)
        return std::nullopt;
    return value;
}

std::optional<bool> flag(QByteArrayView bytes, QByteArrayView yes, QByteArrayView no) {
    if (bytes == yes)
        return true;
    if (bytes == no)
        return false;
    return std::nullopt;
}

} // namespace

QByteArray EncodeTeamStatus(const TeamStatus& status) {
    const QList<QByteArray> fields{
        kVersion,
        status.inGame ? "in" : "out",
        status.alive ? "alive" : "dead",
        QByteArray::number(std::clamp(status.health, kMinStat, kMaxStat)),
        QByteArray::number(std::clamp(status.armour, kMinStat, kMaxStat)),
        field(status.weapon),
        field(status.location),
        field(status.map),
        field(status.server)};
    return fields.join('\t');
}

std::optional<TeamStatus> DecodeTeamStatus(QByteArrayView payload) {
    const QList<QByteArray> fields = payload.toByteArray().split('\t');
    if (fields.size() < kFieldCount)
        return std::nullopt;
    bool versionOk = false;
    // The version must parse and be at least 1; higher versions are read with the same nine-field
    // layout.
    if (fields[0].toInt(&versionOk) < 1 || !versionOk)
        return std::nullopt;
    const std::optional<bool> inGame = flag(fields[1], "in", "out");
    const std::optional<bool> alive = flag(fields[2], "alive", "dead");
    const std::optional<int> health = stat(fields[3]);
    const std::optional<int> armour = stat(fields[4]);
    if (!inGame || !alive || !health || !armour)
        return std::nullopt;
    TeamStatus status;
    status.inGame = *inGame;
    status.alive = *alive;
    status.health = *health;
    status.armour = *armour;
    status.weapon = text(fields[5]);
    status.location = text(fields[6]);
    status.map = text(fields[7]);
    status.server = text(fields[8]);
    return status;
}

QString TeamStatusSummary(const TeamStatus& status, const TeamStatus* own) {
    if (!status.inGame)
        return QStringLiteral("is not playing");
    QString summary;
    if (status.alive) {
        summary = QString::number(status.health) + u'/' + QString::number(status.armour);
        if (!status.weapon.isEmpty())
            summary += u' ' + status.weapon;
    } else {
        summary = QStringLiteral("dead");
    }
    if (!status.location.isEmpty())
        summary += QStringLiteral(" at ") + status.location;
    const bool ownKnown = own && own->inGame;
    // Only when this copy's own state is known and in game. A different server adds map and
    // server, otherwise a different map adds the map alone.
    if (ownKnown && own->server != status.server)
        summary +=
            QStringLiteral(" (") + status.map + QStringLiteral(" on ") + status.server + u')';
    else if (ownKnown && own->map != status.map)
        summary += QStringLiteral(" (on ") + status.map + u')';
    return summary;
}

QString TeamStatusLine(const QString& nick, const TeamStatus& status, const TeamStatus* own,
                       qsizetype maxLength) {
    const QString line = nick + u' ' + TeamStatusSummary(status, own);
    if (line.size() <= maxLength)
        return line;
    // Maxlength 10 and a 14-character line give 7 characters plus "...". Below 3, the text part is
    // empty and the dots are cut too, so the result never exceeds maxLength.
    return line.left(std::max<qsizetype>(maxLength - 3, 0)) + QStringLiteral("...").left(maxLength);
}
