#pragma once

#include <QString>

// Chooses the working folder before the settings are read. vx.ini, the sound folder and
// readme.htm are all found relative to it. A desktop menu starts programs in the home folder,
// so an installed copy started there moves to a per-user folder that it fills with the shipped
// sounds and readme on first start: the settings and the sounds then stay together.
class WorkingFolder {
  public:
    // <prefix>/share/vexbridge when executableDir is <prefix>/bin and the sound folder is
    // installed there; empty for a copy run from a build tree.
    static QString ShippedDataDir(const QString& executableDir);

    // Where installed sounds are taken from: the shipped data beside the program, else the first
    // vexbridge folder with sounds in the system's data folders (xdgDataDirs, a list split by
    // colons; /usr/local/share and /usr/share when it is unset or empty). Empty when there is
    // none.
    static QString InstalledDataDir(const QString& executableDir, const QString& xdgDataDirs);

    // $XDG_DATA_HOME/vexbridge, or homeDir/.local/share/vexbridge when that variable is unset,
    // empty or relative (a relative value is invalid and ignored, as the XDG rules say).
    static QString PerUserDir(const QString& xdgDataHome, const QString& homeDir);

    // The folder was set up by hand: it holds vx.ini or a sound folder of its own.
    static bool HoldsOwnData(const QString& folder);

    // The explicit folder when one is given (relative to currentDir); else the per-user folder
    // when the program runs installed and the current folder holds no data of its own; else
    // the current folder.
    static QString Choose(const QString& explicitFolder, const QString& currentDir,
                          const QString& shippedDataDir, const QString& perUserDir);

    // Creates folder (mode 0700, missing parents too) and copies into it every file of the
    // shipped sound folder and the readme that it lacks; the user's files are never replaced.
    // False, with *notice saying why, when the folder cannot be made or is not a folder. A file
    // that cannot be copied leaves the folder usable: true, with *notice naming it.
    static bool Prepare(const QString& folder, const QString& shippedDataDir, QString* notice);

    // Chooses, prepares and enters the working folder of this process. A folder it prepares gets
    // the installed sounds it lacks, also when a copy run from a build tree is given --folder.
    // False when the folder given with --folder cannot be used; true with a *notice when the
    // per-user folder cannot be used and the program stays in the current folder, a shipped file
    // was not copied, or no sounds were found to put there.
    static bool Enter(const QString& explicitFolder, QString* notice);
};
