/*
 * Replaces a file by writing a locked temporary file beside its target, flushing it, renaming it
 * over the target and syncing the folder, so that the rename itself survives a crash. Errors
 * become sentences for the player through Reason. RemoveLeftovers looks for temporary files that
 * match the same ".name.XXXXXX" pattern and removes those that are regular files owned by this
 * user and not locked by a write under way.
 */
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkostemp needs the template to end in exactly six X characters, which it replaces in place.
constexpr char kTemporarySuffix[] = "XXXXXX";

// The file a write replaces: a symbolic link is followed, so a settings file kept elsewhere and
// linked in stays where it is.
QFileInfo targetOf(const QString& path) {
    const QFileInfo info(path);
    return QFileInfo(info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath());
}

// ".name.XXXXXX" beside the target: hidden, and recognisable at the next start.
QByteArray temporaryTemplate(const QFileInfo& target) {
    return QFile::encodeName(target.absolutePath() + QLatin1String("/.") + target.fileName()) +
           '.' + kTemporarySuffix;
}

bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

// Retries after EINTR and continues after partial writes. A write that returns 0 is reported as
// ENOSPC, so the caller still has a reason to show.
bool writeAll(int fd, const QByteArray& data) {
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Flushes the folder entry, which makes the rename durable. Failures are ignored, because the new
// file is already in place.
void syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool AtomicFile::Write(const QString& path, const QByteArray& data, Access access, QString* error) {
    const QFileInfo target = targetOf(path);
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());

    // Renaming over a file the user made read-only would replace it all the same: such a file
    // is left as it is, like one in a folder that may not be written.
    struct stat old {};
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    // A folder at the target path would make the rename fail, so it is reported before any
    // temporary file is made.
    if (exists && S_ISDIR(old.st_mode))
        return fail(error, Reason(EISDIR));
    // AT_EACCESS checks the effective IDs, the same ones the rename runs under.
    if (exists && ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
        return fail(error, errno == EACCES || errno == EPERM
                               ? QStringLiteral("the file is read-only; make it writable, then "
                                                "try again")
                               : Reason(errno));

    QByteArray tempName = temporaryTemplate(target);
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, Reason(errno));
    // Held until the rename, so that another copy starting meanwhile leaves the file alone.
    ::flock(fd, LOCK_EX);
    // For example, an existing 0640 file keeps 0640 under Shared, while Private always gives 0600,
    // even over an old 0644 file.
    const mode_t mode = access == Access::Private ? (S_IRUSR | S_IWUSR)
                        : exists                  ? (old.st_mode & 07777)
                                                  : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    int err = 0;
    // The steps short-circuit, so the first failing step's errno is kept and the later steps are
    // skipped.
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0)
        err = errno;
    // An error from close counts as a write failure too, because some filesystems report write
    // errors only then.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // The rename runs only if every earlier step succeeded. Because the temporary file lies in the
    // target's folder, the rename replaces the target in a single step.
    if (err == 0 && std::rename(tempName.constData(), targetName.constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tempName.constData());
        return fail(error, Reason(err));
    }
    // By this point the target already holds the new contents.
    syncFolder(target.absolutePath());
    return true;
}

int AtomicFile::RemoveLeftovers(const QString& path) {
    const QFileInfo target = targetOf(path);
    // For example, the target "settings.ini" matches ".settings.ini.a1B2c3", and the name is
    // escaped so that its dots are taken literally.
    const QRegularExpression leftover(QStringLiteral("^\\.") +
                                      QRegularExpression::escape(target.fileName()) +
                                      QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDir folder(target.absolutePath());
    int removed = 0;
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        // O_NOFOLLOW skips a link with a leftover's name. O_NONBLOCK keeps a FIFO from blocking
        // the open, and the S_ISREG check then rejects it.
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // The lock is tried only after the type and owner checks. A file locked by a running Write
        // stays.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(file.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

QString AtomicFile::Reason(int err) {
    switch (err) {
    case ENOSPC:
        return QStringLiteral("the disk is full; free some space, then try again");
    case EDQUOT:
        return QStringLiteral("your disk quota is used up; free some space, then try again");
    case EROFS:
        return QStringLiteral("the disk is read-only; choose a folder on a disk you can write to");
    case EACCES:
    case EPERM:
        return QStringLiteral(
            "you may not write in that folder; make it writable for you, then try again");
    case ENOENT:
        return QStringLiteral("the folder does not exist; create it or correct the path");
    case ENOTDIR:
        return QStringLiteral("part of the path is a file, not a folder; correct the path");
    case EISDIR:
        return QStringLiteral("a folder of that name is in the way; move it, then try again");
    case EIO:
        return QStringLiteral("the disk reported a fault; check the disk, then try again");
    case ENAMETOOLONG:
        return QStringLiteral("the path is too long; choose a shorter one");
    case ELOOP:
        return QStringLiteral("the path goes round in symbolic links; correct the path");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("too many files are open; close some programs, then try again");
    default:
        // Any other errno falls back to the system's own wording for it.
        return QStringLiteral("the file could not be written (") + qt_error_string(err) +
               QStringLiteral("); try again");
    }
}
