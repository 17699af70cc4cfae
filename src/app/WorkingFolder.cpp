#include "app/WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kSettingsName = QStringLiteral("vx.ini");
const QString kSoundName = QStringLiteral("sound");
const QString kReadmeName = QStringLiteral("readme.htm");

// The per-user folder holds vx.ini with the team password: only its owner may enter it. Missing
// parents get the same mode, as the XDG rules ask for folders they create.
bool makePrivateFolder(const QString& path, QString* notice) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink()) {
        *notice = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    const QString parent = info.absolutePath();
    if (parent != path && !makePrivateFolder(parent, notice))
        return false;
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *notice = QStringLiteral("cannot create the folder %1").arg(path);
        return false;
    }
    return true;
}

// A name that is taken, even by a dangling link, belongs to the user and is left alone.
bool isTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies source to target unless target is taken. QFile::copy writes a temporary file and
// renames it, so an interrupted copy never leaves a half file under the real name.
bool copyIfMissing(const QString& source, const QString& target, QString* notice) {
    if (isTaken(target))
        return true;
    if (QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(source, target))
        return true;
    *notice = QStringLiteral("cannot copy %1 to %2").arg(source, target);
    return false;
}

} // namespace

QString WorkingFolder::ShippedDataDir(const QString& executableDir) {
    const QDir bin(executableDir);
    if (bin.dirName() != QStringLiteral("bin"))
        return QString();
    const QString data =
        QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("../share/vexbridge")));
    return QFileInfo(data + QLatin1Char('/') + kSoundName).isDir() ? data : QString();
}

QString WorkingFolder::InstalledDataDir(const QString& executableDir, const QString& xdgDataDirs) {
    const QString shipped = ShippedDataDir(executableDir);
    if (!shipped.isEmpty())
        return shipped;
    const QString dirs =
        xdgDataDirs.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : xdgDataDirs;
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are invalid under the XDG rules and would depend on the current folder.
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString data = QDir::cleanPath(dir + QStringLiteral("/vexbridge"));
        if (QFileInfo(data + QLatin1Char('/') + kSoundName).isDir())
            return data;
    }
    return QString();
}

QString WorkingFolder::PerUserDir(const QString& xdgDataHome, const QString& homeDir) {
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : homeDir + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/vexbridge"));
}

bool WorkingFolder::HoldsOwnData(const QString& folder) {
    const QDir dir(folder);
    return isTaken(dir.filePath(kSettingsName)) || isTaken(dir.filePath(kSoundName));
}

QString WorkingFolder::Choose(const QString& explicitFolder, const QString& currentDir,
                              const QString& shippedDataDir, const QString& perUserDir) {
    if (!explicitFolder.isEmpty())
        return QDir::cleanPath(QDir(currentDir).absoluteFilePath(explicitFolder));
    if (!shippedDataDir.isEmpty() && !HoldsOwnData(currentDir))
        return perUserDir;
    return currentDir;
}

bool WorkingFolder::Prepare(const QString& folder, const QString& shippedDataDir, QString* notice) {
    if (!makePrivateFolder(folder, notice))
        return false;
    if (shippedDataDir.isEmpty())
        return true;
    const QDir shipped(shippedDataDir);
    const QDir target(folder);
    // Files are filled in one by one, so that sounds added by a newer version reach a folder
    // made by an older one. The first failure ends the copying: the next start tries again.
    QDirIterator sounds(shipped.filePath(kSoundName), QDir::Files, QDirIterator::Subdirectories);
    while (sounds.hasNext()) {
        const QString source = sounds.next();
        if (!copyIfMissing(source, target.filePath(shipped.relativeFilePath(source)), notice))
            return true;
    }
    if (QFileInfo::exists(shipped.filePath(kReadmeName)))
        copyIfMissing(shipped.filePath(kReadmeName), target.filePath(kReadmeName), notice);
    return true;
}

bool WorkingFolder::Enter(const QString& explicitFolder, QString* notice) {
    const QString shipped = ShippedDataDir(QCoreApplication::applicationDirPath());
    const QString current = QDir::currentPath();
    const QString perUser = PerUserDir(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    const QString folder = Choose(explicitFolder, current, shipped, perUser);
    if (explicitFolder.isEmpty() && folder == current)
        return true;
    const QString installed = InstalledDataDir(QCoreApplication::applicationDirPath(),
                                               qEnvironmentVariable("XDG_DATA_DIRS"));
    bool usable = Prepare(folder, installed, notice);
    // Without sounds every cue a teammate sends would answer "couldn't be found".
    if (usable && installed.isEmpty() && !QFileInfo(QDir(folder).filePath(kSoundName)).isDir())
        *notice = QStringLiteral("no sounds were found to put in %1/sound; install the package "
                                 "or copy a sound folder there")
                      .arg(folder);
    if (usable && !QDir::setCurrent(folder)) {
        *notice = QStringLiteral("cannot enter the folder %1").arg(folder);
        usable = false;
    }
    if (usable || !explicitFolder.isEmpty())
        return usable;
    // Without its own folder the program still runs; it keeps its settings where it started.
    *notice += QStringLiteral("; working in %1 instead").arg(current);
    return true;
}
