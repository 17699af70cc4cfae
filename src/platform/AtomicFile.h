#pragma once

#include <QByteArray>
#include <QString>

// Files the program writes (settings, the game's config, location files) replace the old one
// whole or not at all: the new contents go to a temporary file beside it, are flushed to disk
// and renamed over it. A crash, a full disk or a read-only folder leaves the old file as it was.
class AtomicFile {
  public:
    enum class Access {
        Private, // mode 0600: the file may hold a password
        Shared,  // the old file's mode, or 0644 for a new one
    };

    // Replaces path (or the file a symbolic link at path points to) with data. A file that
    // exists but may not be written is left alone. False with *error saying in words what went
    // wrong and what the player can do about it; the temporary file is removed then.
    static bool Write(const QString& path, const QByteArray& data, Access access, QString* error);

    // Removes what an interrupted Write of path left beside it. A write still under way in
    // another copy of the program holds a lock on its temporary file and is left alone.
    // Returns how many files were removed.
    static int RemoveLeftovers(const QString& path);

    // What an errno value from writing a file means to a player, and what to do about it.
    static QString Reason(int err);
};
