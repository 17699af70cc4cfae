/*
 * Drives team reports end to end on a ProxyFixture: server datagrams go through FilterServerPacket
 * and typed commands go through FilterClientPacket. Each test then reads what the host recorded or
 * what ExpandTeamMacros fills in. Level starts name the map and the gun's model, and frames carry
 * position, health, armor and ammo. Location files under the working folder or the game path
 * supply place names. The working folder is a temporary one for the whole run, and init rewrites
 * base1's file before each test, so one test's saves never reach the next.
 */
#include "proxy/TeamReports.h"

#include "GameMessages.h"
#include "RecordingHost.h"
#include "proxy/ClientFilter.h"
#include "proxy/ServerFilter.h"
#include "proxy/ServerMessageReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "TestFiles.h"

using Messages = QList<QByteArray>;
using Origin = std::array<qint16, 3>;

namespace {

const QByteArray kServerHeader("\x21\x00\x00\x80\x20\x00\x00\x00", 8);
const QByteArray kClientHeader("\x07\x00\x00\x80\x06\x00\x00\x00\x9a\x42", 10);
// The frame's gun is given as this index, and levelStart registers the rail model at 32 plus it,
// so the weapon resolves to Railgun.
constexpr quint8 kRailIndex = 7;

// Where the test map's locations lie, in eighths of a unit.
constexpr Origin kRedArmor{-1280, 2048, 192};
// Both points match lines of the base1 location file written in init, in the same units.
constexpr Origin kQuad{4000, 2048, 192};

// Moves a point along x only. In eighths, 800 is 100 units and -4001 is just over 500.
Origin offset(Origin origin, qint16 dx) {
    origin[0] = qint16(origin[0] + dx);
    return origin;
}

// The level's start: the map and the rail gun's view model.
QByteArray levelStart(const QByteArray& map) {
    return kServerHeader + serverDataMessage("Test level") +
           configStringMessage(33, "maps/" + map + ".bsp") +
           configStringMessage(32 + kRailIndex, "models/weapons/v_rail/tris.md2");
}

// The defaults give the stats that the expand rows expect: health 75, armor 50 and ammo 10.
QByteArray frameAt(qint32 frame, Origin origin, qint16 health = 75) {
    return kServerHeader + playerFrameMessage(frame, 0,
                                              {origin,
                                               kRailIndex,
                                               {{GameStateFollower::STAT_HEALTH, health},
                                                {GameStateFollower::STAT_ARMOR, 50},
                                                {GameStateFollower::STAT_AMMO, 10}}});
}

// A datagram from the server, newer than the one before; it must read as the game reads it, or
// nothing in it is followed.
void serve(ProxyFixture& f, const QByteArray& datagram) {
    // The counter is static, so it keeps rising across every test in the run and each datagram is
    // newer than any served before. It overwrites the datagram's first four bytes.
    static quint32 sequence = 1;
    MessageSpans messages;
    QVERIFY(ReadServerMessages(datagram, messages));
    QByteArray stamped = datagram;
    qToLittleEndian<quint32>(++sequence, stamped.data());
    FilterServerPacket(f.ctx, stamped);
}

// A command typed in the game, through the client filter, each in a datagram of its own; the
// replies queued for the game.
Messages typed(ProxyFixture& f, const QByteArray& text) {
    // A separate counter, also rising over the whole run, numbers the typed datagrams.
    static quint32 sequence = 1;
    QByteArray datagram = kClientHeader + char(clc_stringcmd) + text + '\0';
    qToLittleEndian<quint32>(++sequence, datagram.data());
    FilterClientPacket(f.ctx, datagram);
    return f.drainQueue();
}

// Replies to p:loc come back as high-priority prints, one line each, ending in a newline.
QByteArray print(const QByteArray& line) {
    return message(svc_print, char(PRINT_HIGH) + line + '\n');
}

} // namespace

class TeamReportsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_oldCurrent;

    // Puts the game path inside the temporary folder and sets m_nSayTeam to 1, which the say_team
    // row relies on. Lines are signed with the nick Ann.
    void setUp(ProxyFixture& f) {
        f.app.m_strQ2Path = m_work.path() + QStringLiteral("/quake2/");
        f.app.m_nSayTeam = 1;
        f.host.nickText = QStringLiteral("Ann");
    }

  private slots:
    // Relative location paths such as locs/base1.loc resolve against the current folder, so the
    // run moves it into the temporary folder and cleanupTestCase restores it.
    void initTestCase() {
        QVERIFY(m_work.isValid());
        m_oldCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_work.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }
    // Removes both folders before each test so that saved or added files cannot leak between
    // tests. Then base1 gets two locations, the second with a literal %h in its name.
    void init() {
        QDir(m_work.filePath("locs")).removeRecursively();
        QDir(m_work.filePath("quake2")).removeRecursively();
        writeFile(m_work.filePath("locs/base1.loc"),
                  "-1280 2048 192 red armor\n4000 2048 192 quad %h room\n");
    }

    void expand_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("the report") << "at %l with %h/%a, %w"
                                    << "at red armor with 75/50, Railgun";
        QTest::newRow("ammunition") << "%W slugs"
                                    << "10 slugs";
        QTest::newRow("percent signs") << "100%% sure, %%h"
                                       << "100% sure, %h";
        // Only the known lower-case macros and %% change; %H, %x and a trailing percent pass
        // through untouched.
        QTest::newRow("unknown macros and a last percent stay") << "%x %H 50%"
                                                                << "%x %H 50%";
        QTest::newRow("never died") << "died at %d"
                                    << "died at unknown";
        QTest::newRow("nothing to fill in") << "plain text"
                                            << "plain text";
        // Each %l is filled in once, and the result is not scanned again for macros.
        QTest::newRow("filled-in text is not read again") << "%l%l"
                                                          << "red armorred armor";
    }
    void expand() {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        // 800 eighths is 100 units east of the red armor, still close enough for it to be named.
        serve(f, frameAt(1, offset(kRedArmor, 800)));
        QCOMPARE(ExpandTeamMacros(f.ctx, text), expanded);
    }

    // Without a game, a location file or a location in reach, a macro still says something.
    void expandWithoutState_data() {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<QString>("expanded");
        // Without a level or a frame, every macro reads unknown. With a frame but no location in
        // reach, only %l does.
        const QString none = QStringLiteral("unknown unknown unknown unknown unknown");
        QTest::newRow("no game") << QByteArray() << false << Origin{} << none;
        QTest::newRow("no location file")
            << QByteArray("q2dm8") << true << kRedArmor << "75 50 Railgun 10 unknown";
        // -4001 eighths puts the player 500.125 units from the red armor and farther still from
        // the quad, so no location is in reach.
        QTest::newRow("nothing within 500 units")
            << QByteArray("base1") << true << offset(kRedArmor, -4001)
            << "75 50 Railgun 10 unknown";
        // A level alone, with no frame yet, still leaves every value unknown.
        QTest::newRow("level started, no frame yet")
            << QByteArray("base1") << false << kRedArmor << none;
    }
    void expandWithoutState() {
        QFETCH(QByteArray, map);
        QFETCH(bool, frame);
        QFETCH(Origin, origin);
        QFETCH(QString, expanded);
        ProxyFixture f;
        setUp(f);
        if (!map.isEmpty())
            serve(f, levelStart(map));
        if (frame)
            serve(f, frameAt(1, origin));
        QCOMPARE(ExpandTeamMacros(f.ctx, QStringLiteral("%h %a %w %W %l")), expanded);
    }

    // Health 0 in frame 2 records the death near the red armor. Frame 3, alive at the quad, moves
    // %l, but %d keeps the place of death, and the quad's %h stays literal.
    void deathLocation() {
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kQuad, 30));
        serve(f, frameAt(2, offset(kRedArmor, 80), 0));
        serve(f, frameAt(3, kQuad, 100));
        QCOMPARE(ExpandTeamMacros(f.ctx, QStringLiteral("died at %d, now at %l")),
                 QStringLiteral("died at red armor, now at quad %h room"));
    }

    void weaponNames_data() {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("rail") << QByteArray("models/weapons/v_rail/tris.md2")
                              << QByteArray("Railgun");
        QTest::newRow("super shotgun")
            << QByteArray("models/weapons/v_shotg2/tris.md2") << QByteArray("Super Shotgun");
        QTest::newRow("shotgun") << QByteArray("models/weapons/v_shotg/tris.md2")
                                 << QByteArray("Shotgun");
        // A model outside the known list is named by its folder, with control characters turned
        // into spaces. No model gives an empty name.
        QTest::newRow("a mod's weapon by its folder")
            << QByteArray("models/weapons/v_beamer/tris.md2") << QByteArray("v_beamer");
        QTest::newRow("control characters go")
            << QByteArray("models/weapons/v_a\nb/tris.md2") << QByteArray("v_a b");
        QTest::newRow("no gun") << QByteArray() << QByteArray();
    }
    void weaponNames() {
        QFETCH(QByteArray, model);
        QFETCH(QByteArray, name);
        QCOMPARE(WeaponName(model), name);
    }

    // Team lines typed in the game carry the state; the line is formed after the filling in.
    void teamLinesFromTheGame_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("teamLine");
        QTest::addColumn<QString>("ircLine");
        // Only the filled-in text reaches the host. m: and say_team lines become team commands
        // signed -Ann-, c: becomes an IRC command, and a plain say goes to neither.
        QTest::newRow("m:") << QByteArray("say \"m: at %l with %h/%a, %w\"")
                            << "-Ann- at red armor with 75/50, Railgun" << QString();
        QTest::newRow("say_team in Private mode")
            << QByteArray("say_team \"need %W slugs\"") << "-Ann- need 10 slugs" << QString();
        QTest::newRow("c:") << QByteArray("say c: %h health") << QString()
                            << "/vx.basechat 75 health";
        QTest::newRow("plain say stays the game's")
            << QByteArray("say %h") << QString() << QString();
    }
    void teamLinesFromTheGame() {
        QFETCH(QByteArray, command);
        QFETCH(QString, teamLine);
        QFETCH(QString, ircLine);
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kRedArmor));
        typed(f, command);
        // value(0) gives an empty string when the host recorded nothing, which is what the
        // plain-say row expects for both checks.
        QCOMPARE(f.host.teamCommands.value(0).text, teamLine);
        QCOMPARE(f.host.mircCommands.value(0), ircLine);
    }

    void locationCommands() {
        ProxyFixture f;
        setUp(f);
        // Before any level there is neither a position nor a map, and each answer says which is
        // missing.
        QCOMPARE(typed(f, "say p:loc"), Messages{print("p:loc: no position known, not in a game")});
        QCOMPARE(typed(f, "say p:loc save"), Messages{print("p:loc: no map known, not in a game")});

        serve(f, levelStart("base1"));
        serve(f, frameAt(1, offset(kRedArmor, 8)));
        // The command word is matched regardless of case. The point, 8 eighths off the red armor,
        // is printed in the file's units.
        QCOMPARE(typed(f, "say P:LOC"), Messages{print("At -1272 2048 192 on base1: red armor")});
        serve(f, frameAt(2, Origin{-9000, -9000, 0}));
        QCOMPARE(typed(f, "say p:loc"),
                 Messages{print("At -9000 -9000 0 on base1: no location within 500 units")});
        QCOMPARE(typed(f, "say p:loc del"), Messages{print("p:loc: no location within 500 units")});
        // A name is kept as text: nothing in it reaches the game as a command.
        QCOMPARE(typed(f, "say \"p:loc add   lower ;quit $x  \""),
                 Messages{print("Added lower ;quit $x at -9000 -9000 0; p:loc save keeps it")});
        // The added name, trimmed at its ends but with its inner spaces kept, is now the nearest
        // location.
        QCOMPARE(typed(f, "say p:loc"),
                 Messages{print("At -9000 -9000 0 on base1: lower ;quit $x")});
        // add without a name and an unknown word both print the usage.
        QCOMPARE(typed(f, "say p:loc add"),
                 Messages{print("Usage: p:loc [add NAME | del | save]")});
        QCOMPARE(typed(f, "say p:loc frobnicate"),
                 Messages{print("Usage: p:loc [add NAME | del | save]")});

        serve(f, frameAt(3, kQuad));
        // At the quad, the nearest location is quad %h room, so that one is deleted. The save then
        // writes the two left, red armor first.
        QCOMPARE(typed(f, "say p:loc del"),
                 Messages{print("Deleted quad %h room; p:loc save keeps it")});
        QCOMPARE(typed(f, "say p:loc save"),
                 Messages{print("Saved 2 locations to locs/base1.loc")});
        QCOMPARE(readFile(m_work.filePath("locs/base1.loc")),
                 QByteArray("-1280 2048 192 red armor\n-9000 -9000 0 lower ;quit $x\n"));
        QVERIFY(f.host.nothingCalled());
    }

    // The status text shows the map and the location, set only when it changes and only in
    // game.
    void statusText() {
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kRedArmor));
        QVERIFY(f.host.statusTexts.isEmpty());
        // Frames served before m_bInGame is set leave the status text alone.
        f.app.m_bInGame = 1;
        serve(f, frameAt(2, offset(kRedArmor, 8)));
        // Frame 3 is still at the red armor, so no second text is set. Frame 4, 625 units away,
        // shows the map alone.
        serve(f, frameAt(3, offset(kRedArmor, 16)));
        serve(f, frameAt(4, offset(kRedArmor, -5000)));
        serve(f, frameAt(5, kQuad));
        QCOMPARE(f.host.statusTexts,
                 QStringList({"base1: red armor", "base1", "base1: quad %h room"}));
    }

    // Bad lines are skipped with one notice naming the file; the file loads once per map.
    void locationFileNotices() {
        writeFile(m_work.filePath("locs/base2.loc"), "1 2 3 ok\nbroken\n\n4 5\n7 8 9 fine\n");
        writeFile(m_work.filePath("quake2/baseq2/locs/base3.loc"), "1 2 3 one\n4 5 6 x\n7 oops\n");
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base2"));
        serve(f, frameAt(1, kRedArmor));
        // base3 exists only under the game path's baseq2/locs. Starting base3 twice gives its
        // notices only once.
        serve(f, levelStart("base3"));
        serve(f, levelStart("base3"));
        const QString base2 = QDir::current().filePath("locs/base2.loc");
        const QString base3 = m_work.filePath("quake2/baseq2/locs/base3.loc");
        QCOMPARE(f.host.notices,
                 QStringList({"(Locations of base2: 2 from " + base2 + ")",
                              "(" + base2 +
                                  ": skipped 2 lines that are not \"X Y Z name\", the first is "
                                  "line 2)",
                              "(Locations of base3: 2 from " + base3 + ")",
                              "(" + base3 + ": skipped line 3, not \"X Y Z name\")"}));
    }

    // Edits survive the same map starting again; another map says they were not saved.
    void unsavedEdits() {
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kQuad));
        typed(f, "say p:loc add new");
        // Restarting the same map keeps the added location, which is then reported at the quad's
        // point.
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kQuad));
        QCOMPARE(typed(f, "say p:loc"), Messages{print("At 4000 2048 192 on base1: new")});
        f.host.notices.clear();
        // Leaving base1 for another map with an edit unsaved gives one notice.
        serve(f, levelStart("q2dm1"));
        QCOMPARE(f.host.notices, QStringList{"(Location changes on base1 were not saved)"});
    }

    // A connection of another protocol has no state; a new connection starts without one.
    void stateIsDropped() {
        ProxyFixture f;
        setUp(f);
        serve(f, levelStart("base1"));
        serve(f, frameAt(1, kRedArmor));
        // While the protocol is foreign, the filter returns false for the frame and the followed
        // state is gone, so %h reads unknown.
        f.app.m_gameProtocol.foreign = true;
        QVERIFY(!FilterServerPacket(f.ctx, frameAt(2, kRedArmor)));
        QCOMPARE(ExpandTeamMacros(f.ctx, QStringLiteral("%h")), QStringLiteral("unknown"));
        f.app.m_gameProtocol.foreign = false;
        serve(f, levelStart("base1"));
        serve(f, frameAt(3, kRedArmor));
        // A packet starting with four 0xff bytes and client_connect also drops the state, even
        // right after a fresh level and frame.
        FilterServerPacket(f.ctx, QByteArray("\xff\xff\xff\xff"
                                             "client_connect"));
        QCOMPARE(ExpandTeamMacros(f.ctx, QStringLiteral("%h %l")),
                 QStringLiteral("unknown unknown"));
    }
};

QTEST_GUILESS_MAIN(TeamReportsTest)
#include "TeamReportsTest.moc"
