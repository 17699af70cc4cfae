/*
 * Tests NormaliseCueName, IsSafeCueName and PlaySoundCue, which look up a cue's wave file in an
 * own folder and in the game folder and either play it on the desktop or queue a console command
 * for the game. initTestCase makes the own folder, inside a temporary directory, the current
 * folder; the game folder sits beside it, and cleanup deletes what each test created under both.
 * Each test creates the files it needs, sets path, in-game and external-sound state on a
 * ProxyFixture, calls PlaySoundCue, then compares the desktop sounds the recording host received
 * and the messages drained from the queue. A queued command is a stufftext message holding a play
 * or echo line ended by a newline.
 */
#include "proxy/SoundCue.h"
#include "proxy/GamePacket.h"

#include "RecordingHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Messages = QList<QByteArray>;

namespace {

// Makes any missing parent folders, then writes four bytes; it returns true only when the folders
// exist, the file opened and exactly 4 bytes were written.
bool createFile(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("RIFF") == 4;
}

} // namespace

class SoundCueTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Working folder from before the tests, put back in cleanupTestCase.
    QString m_oldCurrent;

    // This folder is made the current folder, and cue lookups find own files through the current
    // folder, as currentFolderFollowed shows.
    QString ownFolder() const { return m_dir.path() + QStringLiteral("/own"); }
    // Ends with a slash because tests append to it directly, such as with "baseq2/sound/...".
    QString gameFolder() const { return m_dir.path() + QStringLiteral("/quake2/"); }

  private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_oldCurrent = QDir::currentPath();
        QVERIFY(QDir().mkpath(ownFolder()));
        QVERIFY(QDir::setCurrent(ownFolder()));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }
    void cleanup() {
        // Removes every subfolder of the own folder but keeps the folder itself, which stays
        // current for the next test, and removes the whole game folder.
        for (const QString& entry : QDir(ownFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(ownFolder() + u'/' + entry).removeRecursively();
        QDir(gameFolder()).removeRecursively();
    }

    void normalise_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Forward slashes become backslashes and ASCII capitals become lower case.
        QTest::newRow("separator and case")
            << QStringLiteral("App/Hit") << QStringLiteral("app\\hit.wav");
        QTest::newRow("extension in capitals")
            << QStringLiteral("hit.WAV") << QStringLiteral("hit.wav");
        QTest::newRow("surrounding blanks")
            << QStringLiteral(" \thit \r\n") << QStringLiteral("hit.wav");
        QTest::newRow("backslashes kept")
            << QStringLiteral("Vx\\App\\Hit.wav") << QStringLiteral("vx\\app\\hit.wav");
        // ".wav" is added whenever the name does not already end in it, whatever the case, so
        // "hit.ogg" becomes "hit.ogg.wav".
        QTest::newRow("other extension kept")
            << QStringLiteral("hit.ogg") << QStringLiteral("hit.ogg.wav");
        // Only ASCII letters are lowered, so the two accented capitals keep their case.
        QTest::newRow("only ASCII letters lowered")
            << QStringLiteral("\u00c9T\u00c9") << QStringLiteral("\u00c9t\u00c9.wav");
    }
    void normalise() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(NormaliseCueName(name), expected);
    }

    // Where a cue is found and how it is played, for the cue App/Hit.
    void play_data() {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("game");
        QTest::addColumn<bool>("inGame");
        QTest::addColumn<bool>("extSound");
        QTest::addColumn<bool>("desktopWorks");
        // Names which file, if any, the host is asked to play on the desktop.
        QTest::addColumn<QStringList>("desktop"); // "own" or "game"
        QTest::addColumn<QByteArray>("command");

        // A file from the own folder is played under "vx/" and one from the game folder without
        // it, both with forward slashes; the error echoes the normalised name with its backslash.
        const QByteArray ownCommand("play vx/app/hit.wav");
        const QByteArray gameCommand("play app/hit.wav");
        const QByteArray error("echo error: app\\hit.wav couldn't be found");
        const QStringList none;
        const QStringList own{QStringLiteral("own")};
        const QStringList game{QStringLiteral("game")};

        QTest::newRow("in game, both folders: own folder")
            << true << true << true << false << true << none << ownCommand;
        QTest::newRow("in game, game folder only")
            << false << true << true << false << true << none << gameCommand;
        QTest::newRow("in game, nowhere")
            << false << false << true << false << true << none << error;
        // With external sound on, even in a game the own file goes to the desktop and nothing is
        // queued.
        QTest::newRow("in game, external sound")
            << true << true << true << true << true << own << QByteArray();
        QTest::newRow("out of game, desktop")
            << true << false << false << false << true << own << QByteArray();
        // When the desktop cannot play, the desktop call is still made and the game command
        // follows as a fallback.
        QTest::newRow("out of game, desktop busy: game command")
            << true << true << false << false << false << own << ownCommand;
        // Out of a game, a file found only in the game folder is played on the desktop from the
        // game folder.
        QTest::newRow("out of game, game folder on the desktop")
            << false << true << false << false << true << game << QByteArray();
        QTest::newRow("out of game, game folder, desktop busy")
            << false << true << false << false << false << game << gameCommand;
        QTest::newRow("out of game, nowhere")
            << false << false << false << false << true << none << error;
    }
    void play() {
        QFETCH(bool, own);
        QFETCH(bool, game);
        QFETCH(bool, inGame);
        QFETCH(bool, extSound);
        QFETCH(bool, desktopWorks);
        QFETCH(QStringList, desktop);
        QFETCH(QByteArray, command);
        // These paths are in lower case, as the normalised cue is.
        const QString ownPath = ownFolder() + QStringLiteral("/sound/app/hit.wav");
        const QString gamePath = gameFolder() + QStringLiteral("baseq2/sound/app/hit.wav");
        if (own)
            QVERIFY(createFile(ownPath));
        if (game)
            QVERIFY(createFile(gamePath));

        ProxyFixture f;
        f.app.m_strQ2Path = gameFolder();
        f.app.m_bInGame = inGame;
        f.app.m_bExtSound = extSound;
        f.host.desktopSoundWorks = desktopWorks;
        // The blanks and capitals in the cue show that PlaySoundCue normalises the name itself.
        PlaySoundCue(f.ctx, QStringLiteral(" App/Hit "));

        QStringList expectedDesktop;
        for (const QString& folder : desktop)
            expectedDesktop.append(folder == QLatin1String("own") ? ownPath : gamePath);
        QCOMPARE(f.host.desktopSounds, expectedDesktop);
        // The queue must hold nothing, or exactly one stufftext carrying the expected command and
        // a newline.
        QCOMPARE(f.drainQueue(),
                 command.isEmpty() ? Messages{} : Messages{message(svc_stufftext, command + '\n')});
    }

    // Files keep the case they were given; the cue name is lower case. Each folder and the file
    // are found whatever their case, an exact name first, and the game is told the name as it
    // is on disk, as it reads its files case-sensitively too.
    void foundWhateverTheCase_data() {
        QTest::addColumn<QStringList>("files"); // under the test folder
        QTest::addColumn<QString>("cue");
        QTest::addColumn<QString>("desktop"); // under the test folder; empty: none
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("own folder, capitals everywhere")
            << QStringList{"own/Sound/Team/Go.WAV"} << "team\\go.wav"
            << "own/Sound/Team/Go.WAV" << QByteArray("play vx/Team/Go.WAV");
        QTest::newRow("game folder, capitals")
            << QStringList{"quake2/BaseQ2/sound/Misc/Hit.wav"} << "MISC/hit"
            << "quake2/BaseQ2/sound/Misc/Hit.wav" << QByteArray("play Misc/Hit.wav");
        // Of three files that differ only in case, the one whose name matches the cue exactly is
        // taken.
        QTest::newRow("the exact name first")
            << QStringList{"own/sound/GO.wav", "own/sound/go.wav", "own/sound/Go.wav"} << "go"
            << "own/sound/go.wav" << QByteArray("play vx/go.wav");
        // With no exact match, byte order puts "Go" before "gO", as capital letters come before
        // small ones in ASCII.
        QTest::newRow("otherwise the first in name order")
            << QStringList{"own/sound/gO.wav", "own/sound/Go.wav"} << "go"
            << "own/sound/Go.wav" << QByteArray("play vx/Go.wav");
        // A folder named like the wave file is skipped, so nothing is found.
        QTest::newRow("a folder is not a file")
            << QStringList{"own/sound/Go.wav/x.wav"} << "go"
            << "" << QByteArray("echo error: go.wav couldn't be found");
        // A longer name that starts with the cue does not match it.
        QTest::newRow("another name is not found")
            << QStringList{"own/sound/team/go2.wav"} << "team/go"
            << "" << QByteArray("echo error: team\\go.wav couldn't be found");
    }
    void foundWhateverTheCase() {
        QFETCH(QStringList, files);
        QFETCH(QString, cue);
        QFETCH(QString, desktop);
        QFETCH(QByteArray, command);
        for (const QString& file : files)
            QVERIFY(createFile(m_dir.path() + u'/' + file));

        ProxyFixture f;
        f.app.m_strQ2Path = gameFolder();
        f.host.desktopSoundWorks = true;
        PlaySoundCue(f.ctx, cue);
        QCOMPARE(f.host.desktopSounds,
                 desktop.isEmpty() ? QStringList() : QStringList{m_dir.path() + u'/' + desktop});
        const Messages none;
        // Out of a game a command is queued only when nothing was found; a found file goes to the
        // desktop.
        QCOMPARE(f.drainQueue(),
                 desktop.isEmpty() ? Messages{message(svc_stufftext, command + '\n')} : none);

        // In a game the same file is played by the game.
        ProxyFixture inGame;
        inGame.app.m_strQ2Path = gameFolder();
        inGame.app.m_bInGame = 1;
        PlaySoundCue(inGame.ctx, cue);
        QCOMPARE(inGame.drainQueue(), Messages{message(svc_stufftext, command + '\n')});
    }

    // The current folder is read at every call.
    void currentFolderFollowed() {
        QVERIFY(createFile(m_dir.path() + QStringLiteral("/other/sound/hit.wav")));
        ProxyFixture f;
        f.app.m_strQ2Path = gameFolder();
        f.app.m_bInGame = 1;
        PlaySoundCue(f.ctx, QStringLiteral("hit"));
        // The same cue is played once with the own folder current and once with "other" current,
        // and the two results must differ.
        QVERIFY(QDir::setCurrent(m_dir.path() + QStringLiteral("/other")));
        PlaySoundCue(f.ctx, QStringLiteral("hit"));
        // The own folder is made current again before comparing, as the later tests rely on it.
        QVERIFY(QDir::setCurrent(ownFolder()));
        QCOMPARE(f.drainQueue(),
                 (Messages{message(svc_stufftext, "play vx/hit.wav\n"),
                           message(svc_stufftext, "echo error: hit.wav couldn't be found\n")}));
    }

    // Cue names come from teammates and IRC, and what is queued runs as console commands. An
    // unsafe name never reaches the game, the desktop or the file system, even when a file of
    // that name exists.
    void unsafe_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("command separator") << QStringLiteral(";quit");
        QTest::newRow("separator inside") << QStringLiteral("hit;rcon_password x");
        QTest::newRow("quote") << QStringLiteral("a\"b");
        QTest::newRow("newline inside") << QStringLiteral("hit\nquit");
        QTest::newRow("carriage return inside") << QStringLiteral("hit\rquit");
        QTest::newRow("control character") << QStringLiteral("hit\x01");
        QTest::newRow("delete character") << QStringLiteral("hit\x7f");
        QTest::newRow("blank inside: two arguments") << QStringLiteral("a ..\\x");
        QTest::newRow("variable") << QStringLiteral("$rcon_password");
        QTest::newRow("parent folder") << QStringLiteral("../x");
        QTest::newRow("parent folder inside") << QStringLiteral("app\\..\\..\\x");
        QTest::newRow("absolute") << QStringLiteral("/etc/x");
        QTest::newRow("absolute, backslash") << QStringLiteral("\\etc\\x");
        QTest::newRow("drive letter") << QStringLiteral("c:\\x");
        QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9");
        // 57 characters are refused, while the safe rows show that 56 still play.
        QTest::newRow("longer than the game takes") << QString(57, u'a');
    }
    void unsafe() {
        QFETCH(QString, name);
        // Both folders hold x.wav, so names like "../x" would lead to a real file if they were not
        // refused.
        QVERIFY(createFile(ownFolder() + QStringLiteral("/sound/x.wav")));
        QVERIFY(createFile(gameFolder() + QStringLiteral("baseq2/sound/x.wav")));
        QVERIFY(!IsSafeCueName(NormaliseCueName(name)));
        // The refusal must hold both in and out of a game: nothing is queued and the host is never
        // called.
        for (const bool inGame : {true, false}) {
            ProxyFixture f;
            f.app.m_strQ2Path = gameFolder();
            f.app.m_bInGame = inGame;
            PlaySoundCue(f.ctx, name);
            QVERIFY(f.queue.isEmpty());
            QVERIFY(f.host.nothingCalled());
        }
    }

    // Names close to the refused ones still play.
    void safe_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("dots inside a name")
            << QStringLiteral("a..b") << QByteArray("play vx/a..b.wav");
        // A single dot folder is allowed, and the name is passed on with the "./" kept.
        QTest::newRow("dot folder") << QStringLiteral("./x") << QByteArray("play vx/./x.wav");
        QTest::newRow("longest name")
            << QString(56, u'a') << "play vx/" + QByteArray(56, 'a') + ".wav";
        // An empty name is accepted as safe but, becoming just ".wav", is not found, so only the
        // error is echoed.
        QTest::newRow("empty name")
            << QString() << QByteArray("echo error: .wav couldn't be found");
    }
    void safe() {
        QFETCH(QString, name);
        QFETCH(QByteArray, command);
        QVERIFY(createFile(ownFolder() + QStringLiteral("/sound/a..b.wav")));
        QVERIFY(createFile(ownFolder() + QStringLiteral("/sound/x.wav")));
        // Files for the dotted name, for x and for the 56-letter name, so each safe row finds its
        // file.
        QVERIFY(createFile(ownFolder() + QStringLiteral("/sound/") + QString(56, u'a') + ".wav"));
        ProxyFixture f;
        f.app.m_strQ2Path = gameFolder();
        f.app.m_bInGame = 1;
        PlaySoundCue(f.ctx, name);
        QCOMPARE(f.drainQueue(), Messages{message(svc_stufftext, command + '\n')});
    }
};

// Builds a main that creates a core application object, with no GUI, before running the tests.
QTEST_GUILESS_MAIN(SoundCueTest)
#include "SoundCueTest.moc"
