/*
 * Checks SettingsStore's Load and Save against vx.ini files in temporary folders, using one
 * CTeamProxyApp per load. Load fills the app's fields from the file, reading sections and keys in
 * any case, and falls back to defaults for missing, empty, out-of-range or unreadable values. Save
 * writes every field back while keeping a hand-edited file's comment lines, unknown keys, key case
 * and line endings; keys and sections the file lacks are added. Round trips show that what Save
 * writes, Load reads back unchanged, including text outside ASCII. FileModesEnforced is held only
 * around the saves that must fail because of file permissions.
 */
#include "app/SettingsStore.h"

#include "../platform/FileModesEnforced.h"
#include "app/CTeamProxyApp.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file as a person might write it. It has a comment line, lower-case sections and keys, CRLF
// endings, an empty nick and a quoted password with blanks. It also has an unknown key (theme), a
// word where IRC expects a number, a trailing comment after SPAMGUARD, one non-ASCII byte in
// Q2CMD, and no [Desktop] section.
const QByteArray kHandEdited = "; my settings\r\n"
                               "[user]\r\n"
                               "nick=\r\n"
                               "pass = \" team pw \"\r\n"
                               "listen=0\r\n"
                               "lastmotd=motd-3\r\n"
                               "theme=dark\r\n"
                               "\r\n"
                               "[SERVER]\r\n"
                               "addr=10.0.0.5\r\n"
                               "port=27911\r\n"
                               "\r\n"
                               "[Paths]\r\n"
                               "Q2PATH=/opt/quake2\r\n"
                               "Q2CMD=quake2 +set name J\xfcrgen\r\n"
                               "\r\n"
                               "[Client]\r\n"
                               "SAY_TEAM=2\r\n"
                               "IRC=yes\r\n"
                               "NICKSCAN=0\r\n"
                               "SPAMGUARD=1 ; on\r\n";

// Returns a marker text instead of empty bytes when the file cannot be opened, so a comparison
// with expected content fails visibly.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only when the file was opened, truncated and every byte written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void firstRunWritesAllKeysWithDefaults();
    void handEditedFileLoads();
    void saveKeepsHandEditedFile();
    void desktopSwitches_data();
    void desktopSwitches();
    void emptyNickGivesPlayer_data();
    void emptyNickGivesPlayer();
    void listenPortOutsideTheRangeGivesTheDefault_data();
    void listenPortOutsideTheRangeGivesTheDefault();
    void textKeepsEveryCharacter_data();
    void textKeepsEveryCharacter();
    void defaultGameFolderKeepsTheHomeFolderName();
    void utf8EditorFileLoads();
    void saveLeavesReadOnlyFileAlone();
    void saveLeavesUnreadableFileAlone();
    void windowPlaceLoads_data();
    void windowPlaceLoads();
    void windowPlaceIsWrittenOnlyOnceKnown();
};

// With no file at the path, Load gives every default and Save writes a new file. It holds all
// sections in a fixed order, upper-case keys, LF endings and no [Window] section.
void SettingsStoreTest::firstRunWritesAllKeysWithDefaults() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QVERIFY(SettingsStore::Save(app, path));

    // The default Q2PATH is the home folder plus /.yq2/, encoded as file names are, so the
    // expected bytes depend on the machine.
    const QByteArray expected = "[User]\n"
                                "NICK=Player\n"
                                "TTS=0\n"
                                "PASS=marzipo\n"
                                "LISTEN=2791\n"
                                "LASTMOTD=\n"
                                "OLDSTYLE=0\n"
                                "\n"
                                "[Server]\n"
                                "ADDR=127.0.0.1\n"
                                "PORT=27910\n"
                                "\n"
                                "[Paths]\n"
                                "Q2PATH=" +
                                QFile::encodeName(QDir::homePath()) +
                                "/.yq2/\n"
                                "Q2CMD=quake2\n"
                                "\n"
                                "[Client]\n"
                                "SAY_TEAM=0\n"
                                "CENTERPRINT=1\n"
                                "IRC=0\n"
                                "EXTSOUND=0\n"
                                "SPAMGUARD=0\n"
                                "NICKSCAN=1\n"
                                "NOGAMETTS=1\n"
                                "\n"
                                "[Desktop]\n"
                                "TRAYICON=1\n"
                                "NOTIFY=1\n";
    QCOMPARE(readAll(path), expected);
}

// Lower-case keys and sections are matched. The empty nick becomes Player and the quoted password
// keeps its inner blanks. LISTEN=0 is kept, IRC=yes reads as 0 and the comment after SPAMGUARD=1
// is ignored. Keys the file lacks (TTS, OLDSTYLE, CENTERPRINT, EXTSOUND, NOGAMETTS) take their
// defaults.
void SettingsStoreTest::handEditedFileLoads() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);

    QCOMPARE(app.m_strNick, QStringLiteral("Player"));
    QCOMPARE(app.m_bTTS, 0);
    QCOMPARE(app.m_strPassword, QStringLiteral(" team pw "));
    QCOMPARE(app.m_bOldStyleLinks, 0);
    QCOMPARE(app.m_nListenPort, 0);
    QCOMPARE(app.m_strLastMotd, QStringLiteral("motd-3"));
    QCOMPARE(app.m_strServerAddr, QStringLiteral("10.0.0.5"));
    QCOMPARE(app.m_nServerPort, 27911);
    QCOMPARE(app.m_strQ2Path, QStringLiteral("/opt/quake2"));
    // The single non-ASCII byte comes back as the one character shown here, so a file that is not
    // UTF-8 still loads.
    QCOMPARE(app.m_strQ2Cmd, QStringLiteral(u"quake2 +set name Jürgen"));
    QCOMPARE(app.m_nSayTeam, 2);
    QCOMPARE(app.m_bCenterprint, 1);
    QCOMPARE(app.m_bIrc, 0);
    QCOMPARE(app.m_bExtSound, 0);
    QCOMPARE(app.m_bSpamGuard, 1);
    QCOMPARE(app.m_bNickScan, 0);
    QCOMPARE(app.m_bNoGameTTS, 1);
}

// Save rewrites only the lines whose values it changes and adds missing keys in the file's own
// CRLF ending. The expectation below is the seed text with exactly those edits applied.
void SettingsStoreTest::saveKeepsHandEditedFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    app.m_nServerPort = 27920;
    QVERIFY(SettingsStore::Save(app, path));

    QByteArray expected = kHandEdited;
    // The empty nick is written back as the Player it loaded as.
    expected.replace("nick=\r\n", "nick=Player\r\n");
    // Missing [User] keys go after that section's last line, and the unknown theme key is kept.
    expected.replace("theme=dark\r\n", "theme=dark\r\nTTS=0\r\nOLDSTYLE=0\r\n");
    // Only the value changes; the lower-case key stays.
    expected.replace("port=27911", "port=27920");
    // IRC=yes loaded as 0, so its line is rewritten with the number.
    expected.replace("IRC=yes", "IRC=0");
    // Rewriting SPAMGUARD drops its trailing comment, and the missing [Client] keys follow it in
    // that section.
    expected.replace("SPAMGUARD=1 ; on\r\n",
                     "SPAMGUARD=1\r\nCENTERPRINT=1\r\nEXTSOUND=0\r\nNOGAMETTS=1\r\n");
    // A section the file lacks is appended at the end, after a blank line, with CRLF endings.
    expected += "\r\n[Desktop]\r\nTRAYICON=1\r\nNOTIFY=1\r\n";
    QCOMPARE(readAll(path), expected);
}

// Without a [Desktop] section both switches are on, and a lower-case section and keys are read the
// same as upper-case ones.
void SettingsStoreTest::desktopSwitches_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("tray");
    QTest::addColumn<int>("notify");
    QTest::newRow("missing: both on") << QByteArray("[User]\nNICK=a\n") << 1 << 1;
    QTest::newRow("both off") << QByteArray("[Desktop]\nTRAYICON=0\nNOTIFY=0\n") << 0 << 0;
    QTest::newRow("keys in any case") << QByteArray("[desktop]\ntrayicon=1\nnotify=0\n") << 1 << 0;
}

void SettingsStoreTest::desktopSwitches() {
    QFETCH(QByteArray, file);
    QFETCH(int, tray);
    QFETCH(int, notify);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, file));
    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QCOMPARE(app.m_bTrayIcon, tray);
    QCOMPARE(app.m_bNotify, notify);
    // Saved and read again, each keeps its value.
    app.m_bTrayIcon = 1 - tray;
    QVERIFY(SettingsStore::Save(app, path));
    CTeamProxyApp again;
    SettingsStore::Load(again, path);
    QCOMPARE(again.m_bTrayIcon, 1 - tray);
    QCOMPARE(again.m_bNotify, notify);
}

// Every form of empty nick loads as Player, blanks inside quotes included. A real nick loses its
// surrounding blanks, so " bob " gives bob.
void SettingsStoreTest::emptyNickGivesPlayer_data() {
    QTest::addColumn<QByteArray>("userSection");
    QTest::addColumn<QString>("nick");

    QTest::newRow("key missing") << QByteArray("[User]\nPASS=x\n") << "Player";
    QTest::newRow("nothing after equals") << QByteArray("[User]\nNICK=\n") << "Player";
    QTest::newRow("blanks only") << QByteArray("[User]\nNICK=  \t\n") << "Player";
    QTest::newRow("empty quotes") << QByteArray("[User]\nNICK=\"\"\n") << "Player";
    QTest::newRow("quoted blank") << QByteArray("[User]\nNICK=\" \"\n") << "Player";
    QTest::newRow("a nick") << QByteArray("[User]\nNICK= bob \n") << "bob";
}

void SettingsStoreTest::emptyNickGivesPlayer() {
    QFETCH(QByteArray, userSection);
    QFETCH(QString, nick);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, userSection));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QCOMPARE(app.m_strNick, nick);
}

// 0 and 65535 are kept. 99999 and -5 lie outside 0..65535 and load as the default 2791.
void SettingsStoreTest::listenPortOutsideTheRangeGivesTheDefault_data() {
    QTest::addColumn<QByteArray>("userSection");
    QTest::addColumn<int>("port");

    QTest::newRow("zero stays") << QByteArray("[User]\nLISTEN=0\n") << 0;
    QTest::newRow("largest") << QByteArray("[User]\nLISTEN=65535\n") << 65535;
    QTest::newRow("too large") << QByteArray("[User]\nLISTEN=99999\n") << 2791;
    QTest::newRow("negative") << QByteArray("[User]\nLISTEN=-5\n") << 2791;
}

void SettingsStoreTest::listenPortOutsideTheRangeGivesTheDefault() {
    QFETCH(QByteArray, userSection);
    QFETCH(int, port);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, userSection));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QCOMPARE(app.m_nListenPort, port);
}

// Each row pairs a text with the exact bytes Save must write for it, so the encoding Save picks is
// checked byte for byte.
void SettingsStoreTest::textKeepsEveryCharacter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("Windows-1252 as Windows copies write it")
        << QStringLiteral(u"Jürgen€") << QByteArray("J\xfcrgen\x80");
    QTest::newRow("Polish") << QStringLiteral(u"Łukasz") << QByteArray("\xc5\x81ukasz");
    QTest::newRow("CJK") << QStringLiteral(u"漢字") << QByteArray("\xe6\xbc\xa2\xe5\xad\x97");
}

// Starts from defaults with no file and puts the text into four fields. The exact bytes of three
// lines are checked; LASTMOTD is checked only through the reloads below.
void SettingsStoreTest::textKeepsEveryCharacter() {
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    app.m_strNick = text;
    app.m_strPassword = text + QStringLiteral("pw");
    app.m_strLastMotd = text;
    app.m_strQ2Path = QStringLiteral("/home/") + text + QStringLiteral("/.yq2/");
    QVERIFY(SettingsStore::Save(app, path));

    const QByteArray bytes = readAll(path);
    QVERIFY2(bytes.contains("NICK=" + stored + "\n"), bytes.constData());
    QVERIFY(bytes.contains("PASS=" + stored + "pw\n"));
    QVERIFY(bytes.contains("Q2PATH=/home/" + stored + "/.yq2/\n"));

    // Three starts: each loads what the last one saved and saves it again.
    for (int start = 0; start < 3; ++start) {
        CTeamProxyApp reloaded;
        SettingsStore::Load(reloaded, path);
        QCOMPARE(reloaded.m_strNick, app.m_strNick);
        QCOMPARE(reloaded.m_strPassword, app.m_strPassword);
        QCOMPARE(reloaded.m_strLastMotd, app.m_strLastMotd);
        QCOMPARE(reloaded.m_strQ2Path, app.m_strQ2Path);
        QVERIFY(SettingsStore::Save(reloaded, path));
    }
    // After three load-and-save rounds the file is byte for byte what the first save wrote, so
    // saving again changes neither the encoding nor the text.
    QCOMPARE(readAll(path), bytes);
}

// HOME points at a folder with a non-ASCII name. The default Q2PATH built from it must come out
// right and survive a save and a load unchanged.
void SettingsStoreTest::defaultGameFolderKeepsTheHomeFolderName() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(u"hłome")));
    const QString home = dir.filePath(QStringLiteral(u"hłome"));
    const QString path = dir.filePath("vx.ini");
    // HOME is restored before any check runs. A failing QCOMPARE returns at once, and HOME would
    // otherwise stay changed for the rest of the run.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));

    QString firstRun;
    QString secondRun;
    {
        CTeamProxyApp app;
        SettingsStore::Load(app, path);
        firstRun = app.m_strQ2Path;
        QVERIFY(SettingsStore::Save(app, path));
        CTeamProxyApp again;
        SettingsStore::Load(again, path);
        secondRun = again.m_strQ2Path;
    }
    qputenv("HOME", oldHome);

    QCOMPARE(firstRun, home + QStringLiteral("/.yq2/"));
    QCOMPARE(secondRun, firstRun);
}

// A file starting with a UTF-8 byte order mark loads as UTF-8. Save keeps the mark and the bytes
// of the existing lines, and writes the new LASTMOTD in the same encoding.
void SettingsStoreTest::utf8EditorFileLoads() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, "\xef\xbb\xbf[User]\nNICK=Zo\xc3\xab\nPASS=p\xc3\xa4ss\n"));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QCOMPARE(app.m_strNick, QStringLiteral(u"Zoë"));
    QCOMPARE(app.m_strPassword, QStringLiteral(u"päss"));
    app.m_strLastMotd = QStringLiteral(u"motd-é");
    QVERIFY(SettingsStore::Save(app, path));

    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("\xef\xbb\xbf[User]\nNICK=Zo\xc3\xab\nPASS=p\xc3\xa4ss\n"));
    QVERIFY(bytes.contains("LASTMOTD=motd-\xc3\xa9\n"));
}

// A file with no permissions cannot be read, so Save refuses rather than write over content it
// could not keep. It reports why, and the file is left byte for byte as it was.
void SettingsStoreTest::saveLeavesUnreadableFileAlone() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));
    // Clears every permission bit.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    bool saved = true;
    QString error;
    {
        FileModesEnforced enforced;
        saved = SettingsStore::Save(app, path, &error);
    }
    // Permissions are restored before the checks, so a failed check cannot leave behind a file
    // that readAll and the temporary folder's removal cannot handle.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    QVERIFY(!saved);
    QCOMPARE(error,
             QStringLiteral("the old file cannot be read; make it readable, then try again"));
    QCOMPARE(readAll(path), kHandEdited);
}

// A read-only file can still be loaded, but Save must not write to it even though the nick
// changed. It fails with its own message and leaves the content and the owner's read-only mode
// unchanged.
void SettingsStoreTest::saveLeavesReadOnlyFileAlone() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));

    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    app.m_strNick = QStringLiteral("changed");
    bool saved = true;
    QString error;
    {
        FileModesEnforced enforced;
        saved = SettingsStore::Save(app, path, &error);
    }

    QVERIFY(!saved);
    QCOMPARE(error, QStringLiteral("the file is read-only; make it writable, then try again"));
    QCOMPARE(readAll(path), kHandEdited);
    // Only owner bits are compared, so group and other bits do not affect the check.
    const QFile::Permissions ownerBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QCOMPARE(QFile::permissions(path) & ownerBits, QFile::Permissions(QFile::ReadOwner));
}

// The main window's size and place: a hand-edited value no screen can have leaves the window
// to its first-start layout rather than far off every screen or of an impossible size.
void SettingsStoreTest::windowPlaceLoads_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QRect>("place");
    QTest::newRow("saved") << QByteArray("[Window]\nX=40\nY=30\nWIDTH=700\nHEIGHT=480\n")
                           << QRect(40, 30, 700, 480);
    // Negative coordinates are kept, because a window may sit on a screen left of or above the
    // primary one.
    QTest::newRow("left of the primary screen")
        << QByteArray("[window]\nx=-1500\ny=-20\nwidth=700\nheight=480\n")
        << QRect(-1500, -20, 700, 480);
    // With no [Window] section all four values load as 0, which QRect(0, 0, 0, 0) stands for.
    QTest::newRow("missing") << QByteArray() << QRect(0, 0, 0, 0);
    // One value missing or unusable resets all four, not just the bad one.
    QTest::newRow("no height") << QByteArray("[Window]\nX=40\nY=30\nWIDTH=700\n")
                               << QRect(0, 0, 0, 0);
    QTest::newRow("negative size")
        << QByteArray("[Window]\nX=40\nY=30\nWIDTH=-700\nHEIGHT=480\n") << QRect(0, 0, 0, 0);
    QTest::newRow("beyond any screen")
        << QByteArray("[Window]\nX=40\nY=30\nWIDTH=99999999\nHEIGHT=480\n") << QRect(0, 0, 0, 0);
    // -99999999999 does not fit in an int, so it counts as unusable and resets all four values.
    QTest::newRow("lowest integer")
        << QByteArray("[Window]\nX=-99999999999\nY=30\nWIDTH=700\nHEIGHT=480\n")
        << QRect(0, 0, 0, 0);
    QTest::newRow("words") << QByteArray("[Window]\nX=left\nY=top\nWIDTH=big\nHEIGHT=tall\n")
                           << QRect(0, 0, 0, 0);
}

void SettingsStoreTest::windowPlaceLoads() {
    QFETCH(QByteArray, section);
    QFETCH(QRect, place);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    // A [User] section comes first, so the window section is read after another section.
    QVERIFY(writeFile(path, "[User]\nNICK=amy\n" + section));
    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QCOMPARE(QRect(app.m_nWindowX, app.m_nWindowY, app.m_nWindowWidth, app.m_nWindowHeight), place);
}

// [Window] is written only once a place is known. After a default save it is absent; after setting
// one it is the file's last section, and the negative X survives a reload.
void SettingsStoreTest::windowPlaceIsWrittenOnlyOnceKnown() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    CTeamProxyApp app;
    SettingsStore::Load(app, path);
    QVERIFY(SettingsStore::Save(app, path));
    QVERIFY(!readAll(path).contains("[Window]"));

    app.m_nWindowX = -8;
    app.m_nWindowY = 12;
    app.m_nWindowWidth = 640;
    app.m_nWindowHeight = 400;
    QVERIFY(SettingsStore::Save(app, path));
    QVERIFY(readAll(path).endsWith("[Window]\nX=-8\nY=12\nWIDTH=640\nHEIGHT=400\n"));
    CTeamProxyApp again;
    SettingsStore::Load(again, path);
    QCOMPARE(QRect(again.m_nWindowX, again.m_nWindowY, again.m_nWindowWidth, again.m_nWindowHeight),
             QRect(-8, 12, 640, 400));
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
