/*
 * Reads, writes and searches location files. Parse hands each line to readLocation, which takes
 * three signed coordinates and a cleaned name; Format writes the same layout back. Nearest and
 * RemoveNearest share nearestIndex, a linear scan bounded by kReach. Load fills the list from the
 * working folder or else the game folder, and Save writes it to the working folder and clears the
 * unsaved mark that Add and RemoveNearest set.
 */
#include "proxy/LocationList.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Coordinates beyond this are no place of any map (the game's positions are 16-bit).
constexpr qint64 kMaxCoordinate = 1 << 20;
// In eighths of a unit, as the coordinates.
constexpr qint64 kReachEighths = LocationList::kReach * 8;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void skipBlanks(QByteArrayView line, qsizetype& at) {
    while (at < line.size() && isBlank(line[at]))
        ++at;
}

// An optional sign, then at least one digit, ending at a blank or the line's end: "-40 " gives -40
// with at left on the blank, while "12a", "+" or an empty rest fail.
bool readCoordinate(QByteArrayView line, qsizetype& at, qint32& value) {
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+'))
        negative = line[at++] == '-';
    const qsizetype digitsStart = at;
    qint64 magnitude = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        magnitude = magnitude * 10 + (line[at++] - '0');
        // Checked after each digit, so the magnitude stops just past 1<<20 and cannot overflow.
        if (magnitude > kMaxCoordinate)
            return false;
    }
    if (at == digitsStart || (at < line.size() && !isBlank(line[at])))
        return false;
    value = qint32(negative ? -magnitude : magnitude);
    return true;
}

// Whatever follows the third coordinate is the name; a line of only coordinates has an empty name
// and is rejected.
bool readLocation(QByteArrayView line, LocationList::Location& location) {
    qsizetype at = 0;
    for (qint32& coordinate : location.origin) {
        skipBlanks(line, at);
        if (!readCoordinate(line, at, coordinate))
            return false;
    }
    location.name = LocationList::CleanName(line.sliced(at));
    return !location.name.isEmpty();
}

// Squared distance in eighths, in 64 bits: with coordinates bounded near 1<<20 the sum cannot
// overflow.
qint64 distanceSquared(const std::array<qint32, 3>& a, const std::array<qint16, 3>& b) {
    qint64 sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const qint64 d = qint64(a[i]) - b[i];
        sum += d * d;
    }
    return sum;
}

qsizetype nearestIndex(const QList<LocationList::Location>& locations,
                       const std::array<qint16, 3>& origin) {
    qsizetype best = -1;
    // Starts at the reach itself, 500 units or 4000 eighths, squared to 16000000, so nothing
    // farther is picked; with <=, a tie goes to the later location.
    qint64 bestDistance = kReachEighths * kReachEighths;
    for (qsizetype i = 0; i < locations.size(); ++i) {
        const qint64 distance = distanceSquared(locations[i].origin, origin);
        if (distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

QByteArray LocationList::CleanName(QByteArrayView name) {
    QByteArray clean = name.toByteArray();
    for (char& c : clean) {
        // Bytes above 0x7f are kept as the Windows-1252 text they are.
        if (quint8(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return clean.trimmed();
}

QList<LocationList::Location> LocationList::Parse(QByteArrayView text, QList<int>* badLines) {
    QList<Location> locations;
    int number = 0;
    qsizetype start = 0;
    // number counts every line, blank ones included, so badLines matches the file's own line
    // numbers; a final newline ends the loop without an extra empty line.
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        Location location;
        if (readLocation(line, location))
            locations.append(location);
        else if (badLines)
            badLines->append(number);
    }
    return locations;
}

QByteArray LocationList::Format(const QList<Location>& locations) {
    QByteArray text;
    for (const Location& location : locations) {
        for (qint32 coordinate : location.origin)
            text += QByteArray::number(coordinate) + ' ';
        text += location.name + '\n';
    }
    return text;
}

const LocationList::Location* LocationList::Nearest(const std::array<qint16, 3>& origin) const {
    const qsizetype index = nearestIndex(m_locations, origin);
    return index < 0 ? nullptr : &m_locations[index];
}

QString LocationList::WorkingFile(const QString& workingFolder, const QByteArray& map) {
    return QDir(workingFolder)
        .filePath(QStringLiteral("locs/") + QString::fromLatin1(map) + QStringLiteral(".loc"));
}

QString LocationList::GameFile(const QString& gameFolder, const QByteArray& map) {
    return QDir(gameFolder)
        .filePath(QStringLiteral("baseq2/locs/") + QString::fromLatin1(map) +
                  QStringLiteral(".loc"));
}

void LocationList::Load(const QByteArray& map, const QString& workingFolder,
                        const QString& gameFolder, QString* source, QList<int>* badLines) {
    // The old list goes first, so a failed load leaves an empty list for this map, which Save then
    // writes to the working folder.
    m_map = map;
    m_locations.clear();
    m_unsaved = false;
    source->clear();
    // The working folder's file is preferred over the game folder's; a file that exists but cannot
    // be opened is passed over like a missing one.
    for (const QString& path : {WorkingFile(workingFolder, map), GameFile(gameFolder, map)}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        *source = path;
        m_locations = Parse(file.readAll(), badLines);
        return;
    }
}

void LocationList::Add(const std::array<qint16, 3>& origin, const QByteArray& name) {
    m_locations.append({{origin[0], origin[1], origin[2]}, name});
    m_unsaved = true;
}

QByteArray LocationList::RemoveNearest(const std::array<qint16, 3>& origin) {
    const qsizetype index = nearestIndex(m_locations, origin);
    if (index < 0)
        return {};
    m_unsaved = true;
    return m_locations.takeAt(index).name;
}

bool LocationList::Save(const QString& workingFolder, QString* filePath, QString* error) {
    *filePath = WorkingFile(workingFolder, m_map);
    // mkpath also succeeds when the folder exists; on failure the message tells a plain file named
    // locs apart from a folder that cannot be made.
    if (!QDir(workingFolder).mkpath(QStringLiteral("locs"))) {
        const QFileInfo locs(QDir(workingFolder).filePath(QStringLiteral("locs")));
        *error = locs.exists() && !locs.isDir()
                     ? QStringLiteral("a file named locs is where the folder belongs; move it, "
                                      "then try again")
                     : QStringLiteral("the folder locs cannot be made; make the working folder "
                                      "writable, then try again");
        return false;
    }
    // Written beside the file and renamed over it: a file that others share is never left
    // half written.
    if (!AtomicFile::Write(*filePath, Format(m_locations), AtomicFile::Access::Shared, error))
        return false;
    // Cleared only after the write succeeded, so a failed save keeps the changes marked.
    m_unsaved = false;
    return true;
}
