/*
 * Checks that AtomicFile::Write replaces a file as a whole, sets its permission bits for each
 * access kind, and leaves no temporary file behind. It also checks that a refused write keeps the
 * old content and returns a reason telling the user what to do. RemoveLeftovers must remove only
 * unlocked, hidden temporary files that match the pattern, and Reason must map each errno to its
 * text. The full-disk case runs in a forked child that mounts a 64 KiB tmpfs in a private mount
 * namespace, fills it, writes, remounts it read-only, writes again, and reports one outcome string
 * through a pipe.
 */
#include "platform/AtomicFile.h"

#include "FileModesEnforced.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// kNew is longer than kOld and ends with kOld's line, so comparing against either tells the two
// contents apart exactly.
const QByteArray kOld = "-16000 12000 800 upper deck\n";
const QByteArray kNew = "8100 -4000 512 red armor\n-16000 12000 800 upper deck\n";

// A file that cannot be opened yields the "<unreadable>" marker, not an empty array, so it never
// equals kOld, kNew or any other expected content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only when the open succeeds and a single write takes every byte; Truncate drops any longer
// earlier content.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The mask keeps the permission and special bits and drops the file-type bits, so a regular file
// with st_mode 0100644 reads as 0644. A failed stat gives 0, which matches no expected mode in the
// data rows.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Hidden and system entries are listed too, sorted by name, so a temporary dot-file left behind by
// Write makes the list comparisons fail.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Opens without O_CREAT because the /proc files it writes already exist. Succeeds only if one
// write takes the whole text.
bool writeText(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// A mount namespace of this process's own, so that a tiny filesystem can be mounted without
// touching the machine's: as root directly, else inside a user namespace. Empty when it works,
// else why not.
QString privateMounts() {
    // The ids are taken before any unshare, because the maps written below must name the ids this
    // process has outside the new user namespace.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // The plain unshare works only with privilege, such as root. Otherwise a user namespace is
    // made as well, inside which this process is root and may make its mounts private.
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("no private mount namespace: ") + qt_error_string(errno);
        // setgroups must be denied before an unprivileged process may write gid_map.
        writeText("/proc/self/setgroups", "deny");
        // Each map line "0 <id> 1" maps id 0 inside to this process's id outside, for one id: uid
        // 1000 gives "0 1000 1".
        if (!writeText("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return QStringLiteral("the user namespace could not be mapped");
    }
    // Making every mount under / private, recursively, keeps the tmpfs mounts below from
    // propagating to the machine's mount tree.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts could not be made private: ") + qt_error_string(errno);
    return {};
}

// Fills the filesystem of folder until not one more byte fits.
void fill(const QString& folder) {
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return;
    // Whole 4096-byte blocks fill quickly. Single bytes then take whatever space is left, and
    // flushing after each write makes the first write that does not fit fail at once rather than
    // sit in QFile's buffer.
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    const QByteArray byte(1, 'x');
    while (filler.write(byte) == 1 && filler.flush()) {
    }
}

// Mounts a tiny filesystem on folder, fills it and writes there, then makes it read-only and
// writes again: "ok", "skip: why" or what went wrong.
QString fullDiskOutcome(const QString& folder) {
    // Each failure is returned as a string instead of being checked with QVERIFY, because this
    // runs in the child and only the parent can report to the test framework.
    const QString why = privateMounts();
    if (!why.isEmpty())
        return QStringLiteral("skip: ") + why;
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        return QStringLiteral("skip: no tmpfs could be mounted: ") + qt_error_string(errno);
    // The old file is written before the disk is filled, so Write must replace existing content,
    // not create a file.
    const QString path = folder + QStringLiteral("/backup.loc");
    if (!writeFile(path, kOld))
        return QStringLiteral("the old file could not be made");
    fill(folder);

    QString error;
    if (AtomicFile::Write(path, kNew, AtomicFile::Access::Shared, &error))
        return QStringLiteral("written on a full disk");
    // The reason must be exactly the disk-full text, not any failure, which shows that ENOSPC was
    // recognised.
    if (error != QStringLiteral("the disk is full; free some space, then try again"))
        return QStringLiteral("reason: ") + error;
    if (readAll(path) != kOld)
        return QStringLiteral("the old file changed: ") + QString::fromLatin1(readAll(path));
    // Only backup.loc and filler may remain: a temporary file that Write failed to finish must not
    // be left taking space.
    if (filesIn(folder) != QStringList({"backup.loc", "filler"}))
        return QStringLiteral("files left: ") + filesIn(folder).join(u' ');

    // Room again: the same write goes through.
    QFile::remove(folder + QStringLiteral("/filler"));
    // The same call that failed above must now succeed, so the failure was due to space alone.
    if (!AtomicFile::Write(path, kNew, AtomicFile::Access::Shared, &error))
        return QStringLiteral("not written with room: ") + error;
    if (readAll(path) != kNew)
        return QStringLiteral("the new file reads: ") + QString::fromLatin1(readAll(path));

    // A disk mounted read-only is named as such, not taken for a read-only file.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                "size=64k") != 0)
        return QStringLiteral("not remounted read-only: ") + qt_error_string(errno);
    // After the read-only remount, Write must fail with Reason(EROFS), and the file must still
    // hold kNew from the previous write.
    if (AtomicFile::Write(path, kOld, AtomicFile::Access::Shared, &error))
        return QStringLiteral("written on a read-only disk");
    if (error != AtomicFile::Reason(EROFS) || readAll(path) != kNew)
        return QStringLiteral("read-only disk: ") + error;
    return QStringLiteral("ok");
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT
  private slots:
    void replacesTheFileWholeAndKeepsItsMode_data();
    void replacesTheFileWholeAndKeepsItsMode();
    void refusalKeepsTheOldFileAndSaysWhy_data();
    void refusalKeepsTheOldFileAndSaysWhy();
    void leftoversOfInterruptedWritesAreRemoved();
    void reasonsSayWhatToDo_data();
    void reasonsSayWhatToDo();
    void fullDiskKeepsTheOldFile();
};

// The rows give the access kind, the mode of an existing file (0 means no file beforehand) and the
// expected mode. Private gives 0600 even over a 0644 file. Shared gives 0644 to a new file and
// keeps 0664 on an existing one.
void AtomicFileTest::replacesTheFileWholeAndKeepsItsMode_data() {
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("newMode");

    QTest::newRow("private, new") << int(AtomicFile::Access::Private) << 0 << 0600;
    QTest::newRow("private, was readable by all")
        << int(AtomicFile::Access::Private) << 0644 << 0600;
    QTest::newRow("shared, new") << int(AtomicFile::Access::Shared) << 0 << 0644;
    QTest::newRow("shared, kept") << int(AtomicFile::Access::Shared) << 0664 << 0664;
}

void AtomicFileTest::replacesTheFileWholeAndKeepsItsMode() {
    QFETCH(int, access);
    QFETCH(int, oldMode);
    QFETCH(int, newMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("backup.loc");
    const QString otherName = dir.filePath("other.loc");
    // other.loc is a hard link to the same inode. Had Write rewritten that inode in place,
    // other.loc would read kNew.
    if (oldMode) {
        QVERIFY(writeFile(path, kOld));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()),
            0);
    }

    // Starting from a known text shows that a successful Write leaves the error string as it was.
    QString error = QStringLiteral("untouched");
    QVERIFY(AtomicFile::Write(path, kNew, AtomicFile::Access(access), &error));

    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(readAll(path), kNew);
    QCOMPARE(modeOf(path), mode_t(newMode));
    // The old file was replaced, not rewritten: a reader holding it never sees half of either.
    if (oldMode)
        QCOMPARE(readAll(otherName), kOld);
    QCOMPARE(filesIn(dir.path()),
             oldMode ? QStringList({"backup.loc", "other.loc"}) : QStringList({"backup.loc"}));
}

void AtomicFileTest::refusalKeepsTheOldFileAndSaysWhy_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");

    // In each row the obstacle names how the write is blocked, and the reason is the exact text
    // Write must return.
    QTest::newRow("read-only folder")
        << QStringLiteral("folder")
        << QStringLiteral("you may not write in that folder; make it writable for you, then "
                          "try again");
    QTest::newRow("read-only file")
        << QStringLiteral("file")
        << QStringLiteral("the file is read-only; make it writable, then try again");
    QTest::newRow("missing folder")
        << QStringLiteral("missing")
        << QStringLiteral("the folder does not exist; create it or correct the path");
    QTest::newRow("a folder of that name")
        << QStringLiteral("directory")
        << QStringLiteral("a folder of that name is in the way; move it, then try again");
}

void AtomicFileTest::refusalKeepsTheOldFileAndSaysWhy() {
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("vx.cfg");
    QVERIFY(writeFile(path, kOld));
    // "folder" leaves the directory readable and searchable but not writable, so no new entry can
    // be made in it. "missing" points into a subfolder that does not exist. "directory" points at
    // a directory, so the path names no file.
    if (obstacle == u"folder")
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    else if (obstacle == u"file")
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
    else if (obstacle == u"missing")
        path = dir.filePath("baseq2/vx.cfg");
    else if (obstacle == u"directory") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.cfg")));
        path = dir.filePath("folder.cfg");
    }

    QString error;
    bool written = true;
    {
        // Write runs inside the scope of a FileModesEnforced object, which is destroyed before the
        // permissions are restored.
        FileModesEnforced enforced;
        written = AtomicFile::Write(path, kNew, AtomicFile::Access::Shared, &error);
    }
    // The folder is made writable again before any check, so that a failed check returning early
    // still lets QTemporaryDir remove it.
    QVERIFY(
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QVERIFY(!written);
    QCOMPARE(error, reason);
    // Reads vx.cfg by name, because path may point elsewhere: in the missing-folder and directory
    // rows the old file must still be intact.
    QCOMPARE(readAll(dir.filePath("vx.cfg")), kOld);
    QVERIFY(filesIn(dir.path()) == QStringList({"vx.cfg"}));
}

void AtomicFileTest::leftoversOfInterruptedWritesAreRemoved() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, "[User]\nPASS=secret\n"));
    // Both leftovers are hidden regular files named ".vx.ini." plus six characters, and neither is
    // locked. Each entry in others breaks exactly one of these conditions, as its comment says.
    const QStringList leftovers = {".vx.ini.a1B2c3", ".vx.ini.ZZZZZZ"};
    const QStringList others = {
        ".vx.ini.inuse1",  // a write still under way in another copy: locked
        ".vx.ini.link01",  // a symbolic link is nothing a write leaves
        ".vx.ini.toolong", // not the pattern of a temporary name
        "vx.ini.a1B2c3",   // not hidden
        ".vx.cfg.a1B2c3",  // another file's
        "vx.ini",
    };
    for (const QString& name : leftovers)
        QVERIFY(writeFile(dir.filePath(name), "[User]\nPASS=secret\n"));
    for (const QString& name : others) {
        if (name == u".vx.ini.link01")
            QVERIFY(QFile::link(path, dir.filePath(name)));
        else if (name != u"vx.ini")
            QVERIFY(writeFile(dir.filePath(name), "[User]\nPASS=secret\n"));
    }
    // An exclusive flock held on an open descriptor during RemoveLeftovers marks this file as
    // still in use.
    const int locked =
        ::open(QFile::encodeName(dir.filePath(".vx.ini.inuse1")).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(locked >= 0);
    QCOMPARE(::flock(locked, LOCK_EX), 0);

    // The result 2 counts the two leftovers, and nothing else was removed.
    QCOMPARE(AtomicFile::RemoveLeftovers(path), 2);
    ::close(locked);

    // filesIn returns names sorted, so the expected list is sorted too. It includes vx.ini, which
    // the loop above skipped creating because it already exists.
    QStringList expected = others;
    expected.sort();
    QCOMPARE(filesIn(dir.path()), expected);
    QCOMPARE(readAll(path), QByteArray("[User]\nPASS=secret\n"));
}

void AtomicFileTest::reasonsSayWhatToDo_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("reason");

    // Each named errno gets a reason with an action to take. Any other errno, such as EXDEV, gets
    // the generic text with the system's message in parentheses.
    QTest::newRow("full") << ENOSPC
                          << QStringLiteral("the disk is full; free some space, then try again");
    QTest::newRow("quota") << EDQUOT
                           << QStringLiteral(
                                  "your disk quota is used up; free some space, then try again");
    QTest::newRow("read-only disk")
        << EROFS
        << QStringLiteral("the disk is read-only; choose a folder on a disk you can write to");
    QTest::newRow("disk fault") << EIO
                                << QStringLiteral(
                                       "the disk reported a fault; check the disk, then try again");
    QTest::newRow("anything else") << EXDEV
                                   << QStringLiteral("the file could not be written (") +
                                          qt_error_string(EXDEV) + QStringLiteral("); try again");
}

void AtomicFileTest::reasonsSayWhatToDo() {
    QFETCH(int, err);
    QFETCH(QString, reason);
    QCOMPARE(AtomicFile::Reason(err), reason);
}

void AtomicFileTest::fullDiskKeepsTheOldFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A user namespace is only had by a process of one thread, which this one is not: the
    // filesystem is mounted and written in a child, which tells what it found through a pipe.
    int channel[2];
    // O_CLOEXEC keeps the pipe ends from leaking into any program started meanwhile.
    QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child reports through the pipe and leaves with _exit, so the test framework's cleanup
    // and the parent's exit handlers do not run a second time in the child.
    if (child == 0) {
        ::close(channel[0]);
        const QByteArray outcome = fullDiskOutcome(dir.path()).toUtf8();
        [[maybe_unused]] const ssize_t sent =
            ::write(channel[1], outcome.constData(), size_t(outcome.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray outcome;
    char buffer[512];
    // read returns 0 only once every write end is closed. That is why the parent closed its copy
    // above, and the child's copy closes when it exits. EINTR is retried, and any other error
    // stops the loop.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            outcome.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    // The child is reaped only after the pipe reaches end-of-file, so it is known to have finished
    // writing.
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The six characters of "skip: " are stripped, and the rest is the reason given to QSKIP.
    if (outcome.startsWith("skip: "))
        QSKIP(outcome.constData() + 6);
    QCOMPARE(outcome, QByteArray("ok"));
}

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "AtomicFileTest.moc"
