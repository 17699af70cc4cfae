/*
 * Exercises the static functions of WorkingFolder that locate installed data, pick the folder to
 * work in and prepare that folder, using trees built under a temporary folder. The helpers in the
 * anonymous namespace write files, read them back and report permission bits, and install() lays
 * out a program folder with shared data beside it. Several tests change the current folder or
 * XDG_DATA_DIRS. They put both back before their first check, because a failing QVERIFY or
 * QCOMPARE returns at once and would otherwise leave later tests in the wrong folder or
 * environment.
 */
#include "app/WorkingFolder.h"

#include "../platform/FileModesEnforced.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Read, write and execute for the owner alone (mode 0700), which is the mode Prepare is expected
// to give any folder it creates.
const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Creates any missing parent folders first. Returns false if that fails, if the file cannot be
// opened, or if fewer bytes are written than given, so a setup step wrapped in QVERIFY fails the
// test.
bool writeFile(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as a fixed marker rather than as empty bytes, so comparing it
// with a real file's contents fails visibly.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The permission bits as the file system holds them (QFileInfo adds the owner's bits to the
// user's, which would hide a group or other bit).
QFile::Permissions modeOf(const QString& path) {
    return QFileInfo(path).permissions() &
           (kOwnerOnly | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
            QFile::WriteOther | QFile::ExeOther);
}

// An installed tree: <root>/usr/bin and <root>/usr/share/vexbridge with sounds and the readme.
struct Installation {
    // Folder that stands for the one holding the executable; install() creates it empty.
    QString bin;
    // Shared data folder holding sound/app, sound/team and the readme.
    QString data;
};

// The mkpath and writeFile results are not checked here, so a setup failure only shows in the
// later comparisons. The bin folder is created even though nothing is put in it.
Installation install(const QString& root) {
    const Installation tree{root + QStringLiteral("/usr/bin"),
                            root + QStringLiteral("/usr/share/vexbridge")};
    QDir().mkpath(tree.bin);
    writeFile(tree.data + QStringLiteral("/sound/app/vxstart.wav"), "RIFF start");
    writeFile(tree.data + QStringLiteral("/sound/team/go.wav"), "RIFF go");
    writeFile(tree.data + QStringLiteral("/sound/team/help.wav"), "RIFF help");
    writeFile(tree.data + QStringLiteral("/readme.htm"), "<html>readme</html>");
    return tree;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies rows that QFETCH reads in the
// test of the same name without the suffix.
class WorkingFolderTest : public QObject {
    Q_OBJECT

  private slots:
    void shippedDataIsFoundOnlyBesideAnInstalledProgram_data();
    void shippedDataIsFoundOnlyBesideAnInstalledProgram();
    void perUserFolderFollowsXdgDataHome_data();
    void perUserFolderFollowsXdgDataHome();
    void choice_data();
    void choice();
    void firstStartMakesAPrivateFolderWithTheShippedFiles();
    void laterStartsNeverReplaceTheUsersFiles();
    void withoutShippedDataOnlyTheFolderIsMade();
    void aPathThatIsNoFolderIsRefused();
    void aFileThatCannotBeCopiedLeavesTheFolderUsable();
    void enterMovesIntoTheExplicitFolder();
    void enterRefusesAnExplicitFolderItCannotUse();
    void installedDataIsBesideTheProgramOrInTheSystemDataFolders_data();
    void installedDataIsBesideTheProgramOrInTheSystemDataFolders();
    void enterFillsAFolderWithoutSoundsFromTheSystemDataFolders();
};

// Only "installed" creates a sound folder under usr/share beside usr/bin. "bare-bin" matches no
// branch of the test, so only the bin folder exists.
void WorkingFolderTest::shippedDataIsFoundOnlyBesideAnInstalledProgram_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("found");
    QTest::newRow("installed") << "installed" << true;
    QTest::newRow("build tree") << "build" << false;
    QTest::newRow("bin without shared data") << "bare-bin" << false;
    QTest::newRow("shared data without sounds") << "no-sound" << false;
    QTest::newRow("sound is a file") << "sound-file" << false;
}

// executableDir starts as usr/bin and is replaced only for the build layout. The expected answer
// is the shared data path when found, and an empty string otherwise.
void WorkingFolderTest::shippedDataIsFoundOnlyBesideAnInstalledProgram() {
    QFETCH(QString, layout);
    QFETCH(bool, found);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    QString executableDir = root + QStringLiteral("/usr/bin");
    QVERIFY(QDir().mkpath(executableDir));
    const QString data = root + QStringLiteral("/usr/share/vexbridge");
    if (layout == QStringLiteral("installed")) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/sound")));
    } else if (layout == QStringLiteral("build")) {
        // A build folder that happens to have the sounds beside it is still no installation.
        executableDir = root + QStringLiteral("/build");
        QVERIFY(QDir().mkpath(executableDir));
        // The sound folder sits at root/share, which is ../share seen from root/build, the same
        // relative place usr/share has from usr/bin. It must still not be found.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/share/vexbridge/sound")));
    } else if (layout == QStringLiteral("no-sound")) {
        QVERIFY(QDir().mkpath(data));
    } else if (layout == QStringLiteral("sound-file")) {
        // sound is a regular file here, so a path that merely exists does not count; it must be a
        // folder.
        QVERIFY(writeFile(data + QStringLiteral("/sound"), "not a folder"));
    }
    QCOMPARE(WorkingFolder::ShippedDataDir(executableDir), found ? data : QString());
}

// A trailing slash is dropped from the result. An empty or relative XDG_DATA_HOME falls back to
// the home folder plus /.local/share.
void WorkingFolderTest::perUserFolderFollowsXdgDataHome_data() {
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << "/data/me"
                         << "/data/me/vexbridge";
    QTest::newRow("trailing slash") << "/data/me/"
                                    << "/data/me/vexbridge";
    QTest::newRow("unset") << ""
                           << "/home/me/.local/share/vexbridge";
    QTest::newRow("relative is ignored") << "data"
                                         << "/home/me/.local/share/vexbridge";
}

void WorkingFolderTest::perUserFolderFollowsXdgDataHome() {
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    // The home folder is passed in, so the result does not depend on the real HOME of the machine
    // running the test.
    QCOMPARE(WorkingFolder::PerUserDir(xdgDataHome, QStringLiteral("/home/me")), expected);
}

// "@" in a row stands for the temporary folder and is replaced in the test. An ownData ending in
// "/" becomes a folder; any other non-empty value becomes a file.
void WorkingFolderTest::choice_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("ownData"); // what the current folder holds
    QTest::addColumn<QString>("explicitFolder");
    QTest::addColumn<QString>("expected"); // "current", "per-user", or a path under the tmp folder
    // Precedence these rows require: an explicit folder first; then the current folder if it holds
    // vx.ini or sound/; then the per-user folder when installed; otherwise the current folder.
    QTest::newRow("installed, started in an empty folder") << true << ""
                                                           << ""
                                                           << "per-user";
    QTest::newRow("installed, folder with vx.ini") << true << "vx.ini"
                                                   << ""
                                                   << "current";
    QTest::newRow("installed, folder with sound") << true << "sound/"
                                                  << ""
                                                  << "current";
    QTest::newRow("build tree, empty folder") << false << ""
                                              << ""
                                              << "current";
    QTest::newRow("explicit absolute") << true << "vx.ini"
                                       << "@/team2"
                                       << "@/team2";
    // A relative explicit folder is resolved against the current folder and normalised. For
    // example, team2/../team3 from tmp/cwd gives tmp/cwd/team3, which does not have to exist.
    QTest::newRow("explicit relative") << false << ""
                                       << "team2/../team3"
                                       << "@/cwd/team3";
}

void WorkingFolderTest::choice() {
    QFETCH(bool, installed);
    QFETCH(QString, ownData);
    QFETCH(QString, explicitFolder);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString current = tmp.filePath(QStringLiteral("cwd"));
    QVERIFY(QDir().mkpath(current));
    if (ownData.endsWith(QLatin1Char('/')))
        QVERIFY(QDir(current).mkdir(ownData));
    else if (!ownData.isEmpty())
        QVERIFY(writeFile(current + QLatin1Char('/') + ownData, "[User]\n"));
    // An empty shipped path means the program is not installed.
    const QString shipped = installed ? tmp.filePath(QStringLiteral("usr/share/vexbridge")) : "";
    const QString perUser = tmp.filePath(QStringLiteral("data/vexbridge"));
    explicitFolder.replace(QLatin1Char('@'), tmp.path());
    expected.replace(QLatin1Char('@'), tmp.path());
    if (expected == QStringLiteral("current"))
        expected = current;
    else if (expected == QStringLiteral("per-user"))
        expected = perUser;
    // Arguments in order: explicit folder, current folder, shipped data folder, per-user folder.
    QCOMPARE(WorkingFolder::Choose(explicitFolder, current, shipped, perUser), expected);
}

// The folder and its parent data home do not exist yet, so Prepare must create both. It copies
// each shipped file and adds no vx.ini.
void WorkingFolderTest::firstStartMakesAPrivateFolderWithTheShippedFiles() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Installation tree = install(tmp.filePath(QStringLiteral("root")));
    const QString dataHome = tmp.filePath(QStringLiteral("home/.local/share"));
    const QString folder = dataHome + QStringLiteral("/vexbridge");
    QString notice;
    QVERIFY(WorkingFolder::Prepare(folder, tree.data, &notice));
    QCOMPARE(notice, QString());
    QCOMPARE(modeOf(folder), kOwnerOnly);
    // The data home that Prepare created on the way is also owner-only, not just the final folder.
    QCOMPARE(modeOf(dataHome), kOwnerOnly);
    for (const char* name :
         {"sound/app/vxstart.wav", "sound/team/go.wav", "sound/team/help.wav", "readme.htm"}) {
        const QString relative = QString::fromLatin1(name);
        QCOMPARE(readAll(folder + QLatin1Char('/') + relative),
                 readAll(tree.data + QLatin1Char('/') + relative));
    }
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/vx.ini")));
}

// The user's settings, sound and readme are kept as they are, a missing cue is filled in, and the
// folder's mode is left alone.
void WorkingFolderTest::laterStartsNeverReplaceTheUsersFiles() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Installation tree = install(tmp.filePath(QStringLiteral("root")));
    const QString folder = tmp.filePath(QStringLiteral("mine"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/vx.ini"), "[User]\nNICK=Jo\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/sound/app/vxstart.wav"), "my own start"));
    QVERIFY(writeFile(folder + QStringLiteral("/readme.htm"), "my notes"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sound/team")));
    // The link points to nothing, yet Prepare must keep it as the user's file and leave the link
    // in place rather than copying the shipped help.wav over it.
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/help.wav"),
                        folder + QStringLiteral("/sound/team/help.wav")));
    // Sets mode 0750 on a folder that already exists, to check afterwards that Prepare leaves it
    // unchanged.
    QVERIFY(QFile::setPermissions(folder, kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup));

    QString notice;
    QVERIFY(WorkingFolder::Prepare(folder, tree.data, &notice));
    QCOMPARE(notice, QString());
    QCOMPARE(readAll(folder + QStringLiteral("/vx.ini")), QByteArray("[User]\nNICK=Jo\n"));
    QCOMPARE(readAll(folder + QStringLiteral("/sound/app/vxstart.wav")),
             QByteArray("my own start"));
    QCOMPARE(readAll(folder + QStringLiteral("/readme.htm")), QByteArray("my notes"));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/sound/team/help.wav")).symLinkTarget(),
             QStringLiteral("/nonexistent/help.wav"));
    // A cue the folder lacks (new in this version, or deleted) is filled in.
    QCOMPARE(readAll(folder + QStringLiteral("/sound/team/go.wav")), QByteArray("RIFF go"));
    // The mode of a folder the user already has is the user's choice.
    QCOMPARE(modeOf(folder), kOwnerOnly | QFile::ReadGroup | QFile::ExeGroup);
}

// With an empty shipped data path, Prepare still succeeds and creates an owner-only folder with no
// entries in it.
void WorkingFolderTest::withoutShippedDataOnlyTheFolderIsMade() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.filePath(QStringLiteral("profile"));
    QString notice;
    QVERIFY(WorkingFolder::Prepare(folder, QString(), &notice));
    QCOMPARE(notice, QString());
    QCOMPARE(modeOf(folder), kOwnerOnly);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The requested folder lies beneath a regular file, so it cannot be created. Prepare must return
// false, name the file in its notice and leave the file's contents unchanged.
void WorkingFolderTest::aPathThatIsNoFolderIsRefused() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Installation tree = install(tmp.filePath(QStringLiteral("root")));
    const QString file = tmp.filePath(QStringLiteral("data"));
    QVERIFY(writeFile(file, "a file"));
    QString notice;
    QVERIFY(!WorkingFolder::Prepare(file + QStringLiteral("/vexbridge"), tree.data, &notice));
    QVERIFY2(notice.contains(file), qPrintable(notice));
    QCOMPARE(readAll(file), QByteArray("a file"));
}

// sound/team is made read-and-execute only, so nothing can be created inside it. Prepare must
// still report the folder usable and name that subfolder in its notice.
void WorkingFolderTest::aFileThatCannotBeCopiedLeavesTheFolderUsable() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Installation tree = install(tmp.filePath(QStringLiteral("root")));
    const QString folder = tmp.filePath(QStringLiteral("mine"));
    const QString team = folder + QStringLiteral("/sound/team");
    QVERIFY(QDir().mkpath(team));
    QVERIFY(QFile::setPermissions(team, QFile::ReadOwner | QFile::ExeOwner));
    QString notice;
    bool usable = false;
    {
        // The Prepare call runs inside the block where a FileModesEnforced object lives. That
        // object is gone before the folder's mode is restored.
        FileModesEnforced enforced;
        usable = WorkingFolder::Prepare(folder, tree.data, &notice);
    }
    // Write permission is restored before any check can return early from the test.
    QVERIFY(QFile::setPermissions(team, kOwnerOnly));
    QVERIFY(usable);
    QVERIFY2(notice.contains(QStringLiteral("sound/team/")), qPrintable(notice));
}

// Enter takes a relative path, resolves it against the current folder (the temporary folder),
// creates it owner-only and makes it current. XDG_DATA_DIRS points at the usr/share folder of the
// installed tree.
void WorkingFolderTest::enterMovesIntoTheExplicitFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString before = QDir::currentPath();
    const Installation tree = install(tmp.filePath(QStringLiteral("system")));
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QFileInfo(tree.data).absolutePath()));
    QVERIFY(QDir::setCurrent(tmp.path()));
    QString notice;
    const bool entered = WorkingFolder::Enter(QStringLiteral("profiles/team2"), &notice);
    const QString now = QDir::currentPath();
    QVERIFY(QDir::setCurrent(before));
    qputenv("XDG_DATA_DIRS", dataDirs);
    QVERIFY(entered);
    QCOMPARE(notice, QString());
    // The expected path uses the canonical form of the temporary folder, matching the form the
    // current path takes after entering.
    QCOMPARE(now, QDir(tmp.path()).canonicalPath() + QStringLiteral("/profiles/team2"));
    QCOMPARE(modeOf(now), kOwnerOnly);
}

// Enter must refuse a path that names a file. It leaves the current folder unchanged and names the
// path in its notice.
void WorkingFolderTest::enterRefusesAnExplicitFolderItCannotUse() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("vx.ini"));
    QVERIFY(writeFile(file, "[User]\n"));
    const QString before = QDir::currentPath();
    QString notice;
    QVERIFY(!WorkingFolder::Enter(file, &notice));
    QCOMPARE(QDir::currentPath(), before);
    QVERIFY2(notice.contains(file), qPrintable(notice));
}

// dataDirs is a colon-separated list like XDG_DATA_DIRS. Data beside the program wins over the
// list; otherwise the first absolute entry with a sound folder wins; an empty string means none
// was found.
void WorkingFolderTest::installedDataIsBesideTheProgramOrInTheSystemDataFolders_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("dataDirs");
    QTest::addColumn<QString>("expected");
    // Folders under a temporary root: "opt" is installed beside its program, "usr" and "local"
    // are system data folders with sounds, "bare" is one without.
    QTest::newRow("beside the program first") << "opt/bin"
                                              << "@/usr/share"
                                              << "@/opt/share/vexbridge";
    QTest::newRow("build tree: system data") << "build"
                                             << "@/usr/share"
                                             << "@/usr/share/vexbridge";
    QTest::newRow("first with sounds wins") << "build"
                                            << "@/bare/share:@/local/share:@/usr/share"
                                            << "@/local/share/vexbridge";
    QTest::newRow("relative and empty entries skipped") << "build"
                                                        << "usr/share::@/usr/share"
                                                        << "@/usr/share/vexbridge";
    QTest::newRow("none has sounds") << "build"
                                     << "@/bare/share"
                                     << "";
}

void WorkingFolderTest::installedDataIsBesideTheProgramOrInTheSystemDataFolders() {
    QFETCH(QString, program);
    QFETCH(QString, dataDirs);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    // install() under opt-root, then usr is renamed to opt. The result is root/opt/bin with
    // root/opt/share/<data> beside it.
    install(root + QStringLiteral("/opt-root"));
    QVERIFY(QFile::rename(root + QStringLiteral("/opt-root/usr"), root + QStringLiteral("/opt")));
    // usr and local get a sound folder holding one cue. bare gets a data folder with no sound, so
    // it must be passed over.
    for (const char* system : {"usr", "local"})
        QVERIFY(writeFile(root + u'/' + QLatin1String(system) +
                              QStringLiteral("/share/vexbridge/sound/team/go.wav"),
                          "RIFF go"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bare/share/vexbridge")));
    // The program folder. For "build" this is a fresh root/build with nothing beside it.
    QVERIFY(QDir().mkpath(root + u'/' + program));
    // Relative entries are looked up from here if at all: a sound folder here must not count.
    QVERIFY(writeFile(root + QStringLiteral("/usr/share/vexbridge/sound/x.wav"), "RIFF"));
    const QString before = QDir::currentPath();
    // From here, the relative entry usr/share names the same folder as @/usr/share. The expected
    // answer is the absolute path from the later entry, so returning a relative result fails the
    // comparison.
    QVERIFY(QDir::setCurrent(root));
    const QString found = WorkingFolder::InstalledDataDir(root + u'/' + program,
                                                          QString(dataDirs).replace(u'@', root));
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(found, QString(expected).replace(u'@', root));
}

// The profile holds only vx.ini. Enter must copy the cues from the data folder found through
// XDG_DATA_DIRS and leave the settings file untouched.
void WorkingFolderTest::enterFillsAFolderWithoutSoundsFromTheSystemDataFolders() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const Installation tree = install(tmp.filePath(QStringLiteral("system")));
    // A folder set up by hand with its settings but no sounds.
    const QString profile = tmp.filePath(QStringLiteral("profile"));
    QVERIFY(writeFile(profile + QStringLiteral("/vx.ini"), "[User]\nNICK=Jo\n"));
    const QString before = QDir::currentPath();
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QFileInfo(tree.data).absolutePath()));
    QString notice;
    // The test program lives in a build tree, not beside installed data.
    const bool entered = WorkingFolder::Enter(profile, &notice);
    // Enter changed the current folder, so it is put back before any check.
    QVERIFY(QDir::setCurrent(before));
    qputenv("XDG_DATA_DIRS", dataDirs);
    QVERIFY(entered);
    QCOMPARE(notice, QString());
    QCOMPARE(readAll(profile + QStringLiteral("/sound/team/go.wav")), QByteArray("RIFF go"));
    QCOMPARE(readAll(profile + QStringLiteral("/vx.ini")), QByteArray("[User]\nNICK=Jo\n"));

    // With no sounds anywhere the folder is still used, and the notice says what is missing.
    const QString other = tmp.filePath(QStringLiteral("other"));
    // XDG_DATA_DIRS now names a folder that does not exist, so no sound data can be found
    // anywhere.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(tmp.filePath(QStringLiteral("nowhere"))));
    const bool enteredOther = WorkingFolder::Enter(other, &notice);
    QVERIFY(QDir::setCurrent(before));
    qputenv("XDG_DATA_DIRS", dataDirs);
    QVERIFY(enteredOther);
    // Enter still succeeds, and the notice starts with the fixed wording followed by the folder's
    // path.
    QVERIFY2(notice.startsWith(QStringLiteral("no sounds were found to put in ") + other),
             qPrintable(notice));
}

QTEST_GUILESS_MAIN(WorkingFolderTest)
#include "WorkingFolderTest.moc"
