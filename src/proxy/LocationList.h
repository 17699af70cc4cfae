#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>

// The named places of one map, in the location file format players share: one location a line,
// "X Y Z name", the coordinates whole numbers in eighths of a unit (the units of the game's own
// player positions), the name the rest of the line. Names are game text (Windows-1252 bytes) and
// are only ever shown: never run, never part of a path.
class LocationList {
  public:
    struct Location {
        std::array<qint32, 3> origin{};
        QByteArray name;
        bool operator==(const Location&) const = default;
    };

    // A location counts as where the player is only this close, in units.
    static constexpr qint64 kReach = 500;

    // Reads a file's text. Lines that do not read as a location are skipped; *badLines gets the
    // number (from 1) of each. Blank lines are no locations and no faults.
    static QList<Location> Parse(QByteArrayView text, QList<int>* badLines);
    // The file's text for the locations, one line each.
    static QByteArray Format(const QList<Location>& locations);
    // A name as it may stand in a file and in team lines: control characters (a line break would
    // end the location, or the chat line) become blanks, surrounding blanks go.
    static QByteArray CleanName(QByteArrayView name);

    // The location nearest to origin (eighths of a unit) within kReach; nullptr when there is
    // none.
    const Location* Nearest(const std::array<qint16, 3>& origin) const;

    // The map the locations belong to; empty while none is loaded.
    const QByteArray& Map() const { return m_map; }
    const QList<Location>& Locations() const { return m_locations; }
    bool HasUnsavedChanges() const { return m_unsaved; }

    // Loads locs/<map>.loc from the working folder, or else from the game folder's baseq2/locs.
    // *source gets the file read (empty when neither exists) and *badLines the lines skipped.
    void Load(const QByteArray& map, const QString& workingFolder, const QString& gameFolder,
              QString* source, QList<int>* badLines);
    void Add(const std::array<qint16, 3>& origin, const QByteArray& name);
    // Removes the location nearest to origin within kReach and returns its name; empty when
    // there was none.
    QByteArray RemoveNearest(const std::array<qint16, 3>& origin);
    // Writes locs/<map>.loc under the working folder, whole or not at all. False with *error
    // saying why.
    bool Save(const QString& workingFolder, QString* filePath, QString* error);

    // Where the locations of map are looked for, in order.
    static QString WorkingFile(const QString& workingFolder, const QByteArray& map);
    static QString GameFile(const QString& gameFolder, const QByteArray& map);

  private:
    QByteArray m_map;
    QList<Location> m_locations;
    bool m_unsaved = false;
};
