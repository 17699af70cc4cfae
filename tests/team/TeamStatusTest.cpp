/*
 * Tests the team status codec and its one-line display. EncodeTeamStatus writes a TeamStatus as
 * tab-separated text led by a version number. DecodeTeamStatus reads it back as an optional that
 * is empty for anything it cannot read. TeamStatusLine renders a teammate's status against the
 * player's own, cut to a given width. Sample states come from playing in TeamStatusSamples.h.
 */
#include "team/TeamCodes.h"
#include "team/TeamStatus.h"

#include "TeamStatusSamples.h"

#include <QTest>

using namespace team;

// Registers TeamStatus with the meta-type system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(TeamStatus)

class TeamStatusTest : public QObject {
    Q_OBJECT

  private slots:
    void roundTrip_data() {
        QTest::addColumn<TeamStatus>("status");
        QTest::newRow("not playing") << TeamStatus{};
        QTest::newRow("alive") << playing(85, 50, "Railgun", "upper rail");
        QTest::newRow("dead") << playing(-40, 0, "Blaster", "");
        QTest::newRow("any alphabet")
            << playing(100, 0, "Railgun", QStringLiteral("верхний рельс 上"));
        QTest::newRow("no place known") << playing(3, 200, "", "");
    }
    void roundTrip() {
        QFETCH(TeamStatus, status);
        const QByteArray payload = EncodeTeamStatus(status);
        // The payload must carry no zero byte, since a zero byte ends a framed team message.
        QVERIFY(!payload.contains('\0'));
        QCOMPARE(DecodeTeamStatus(payload), std::optional(status));
    }

    // What a state's text may hold never breaks the message: tabs and control characters go,
    // and a long field is cut at a whole character, so the whole state fits one team message.
    void hostileText() {
        // Each control character becomes a space: the tab, the newline and the \x01 give "upper
        // rail next " with a trailing space.
        const QString tabbed = QStringLiteral("upper\trail\nnext\x01");
        const QString longCyrillic(300, QChar(0x0436));
        TeamStatus status = playing(85, 50, longCyrillic, tabbed);
        status.map = longCyrillic;
        status.server = longCyrillic;
        const QByteArray payload = EncodeTeamStatus(status);
        // Two bytes are left over for the message code in front and the terminating zero byte.
        QVERIFY(payload.size() + 2 <= kMaxMessage);
        const std::optional<TeamStatus> read = DecodeTeamStatus(payload);
        QVERIFY(read);
        QCOMPARE(read->location, QStringLiteral("upper rail next "));
        // Each of the 300 Cyrillic characters takes two bytes in UTF-8, and the field keeps only
        // the first 50 characters, 100 bytes.
        QCOMPARE(read->weapon, longCyrillic.left(50));
        QCOMPARE(read->map, longCyrillic.left(50));
        QCOMPARE(read->health, 85);
    }

    void unreadable_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty") << QByteArray();
        // A full payload has nine fields: version, in-game flag, alive flag, health, armour,
        // weapon, location, map and server. This row stops after six.
        QTest::newRow("too few fields") << QByteArray("1\tin\talive\t85\t50\tRailgun");
        QTest::newRow("no version") << QByteArray("x\tin\talive\t85\t50\ta\tb\tc\td");
        // The version must be a number of at least one.
        QTest::newRow("version zero") << QByteArray("0\tin\talive\t85\t50\ta\tb\tc\td");
        QTest::newRow("bad flag") << QByteArray("1\tyes\talive\t85\t50\ta\tb\tc\td");
        QTest::newRow("health no number") << QByteArray("1\tin\talive\tlots\t50\ta\tb\tc\td");
        // Health is range-checked as well as parsed, so 99999 is refused.
        QTest::newRow("health too big") << QByteArray("1\tin\talive\t99999\t50\ta\tb\tc\td");
    }
    void unreadable() {
        QFETCH(QByteArray, payload);
        QCOMPARE(DecodeTeamStatus(payload), std::nullopt);
    }

    // A later version may add fields after the known ones.
    void laterVersion() {
        const std::optional<TeamStatus> read =
            DecodeTeamStatus("2\tin\talive\t85\t50\tRailgun\tupper rail\tq2dm1\t10.0.0.5:27910\tx");
        QVERIFY(read);
        QCOMPARE(*read, playing(85, 50, "Railgun", "upper rail"));
    }

    void line_data() {
        QTest::addColumn<TeamStatus>("status");
        QTest::addColumn<bool>("ownKnown");
        QTest::addColumn<QString>("expected");
        const TeamStatus rail = playing(85, 50, "Railgun", "upper rail");
        TeamStatus elsewhere = rail;
        elsewhere.server = QStringLiteral("10.0.0.6:27910");
        elsewhere.map = QStringLiteral("q2dm2");
        TeamStatus otherMap = rail;
        otherMap.map = QStringLiteral("q2dm8");
        // The bracketed suffix appears only when the own status is known and the game differs.
        // Another server shows both map and server, while the same server with another map shows
        // only the map.
        QTest::newRow("same game") << rail << true << "Bob 85/50 Railgun at upper rail";
        QTest::newRow("own unknown") << elsewhere << false << "Bob 85/50 Railgun at upper rail";
        QTest::newRow("other server")
            << elsewhere << true << "Bob 85/50 Railgun at upper rail (q2dm2 on 10.0.0.6:27910)";
        QTest::newRow("other map")
            << otherMap << true << "Bob 85/50 Railgun at upper rail (on q2dm8)";
        QTest::newRow("dead") << playing(-20, 0, "Blaster", "lower rail") << true
                              << "Bob dead at lower rail";
        // Empty weapon and location drop their parts, leaving the name and health/armour.
        QTest::newRow("nothing known") << playing(100, 0, "", "") << true << "Bob 100/0";
        QTest::newRow("not playing") << TeamStatus{} << true << "Bob is not playing";
    }
    void line() {
        QFETCH(TeamStatus, status);
        QFETCH(bool, ownKnown);
        QFETCH(QString, expected);
        const TeamStatus own = playing(100, 0, "Blaster", "");
        // The width is 78 characters, and a null own status leaves nothing to compare the game
        // against.
        QCOMPARE(TeamStatusLine(QStringLiteral("Bob"), status, ownKnown ? &own : nullptr, 78),
                 expected);
    }

    void lineIsCut() {
        const TeamStatus status = playing(85, 50, "Railgun", QString(200, u'x'));
        const QString line = TeamStatusLine(QStringLiteral("Bob"), status, nullptr, 78);
        // The overlong location is cut so the line is exactly the width, and its last three
        // characters are "...".
        QCOMPARE(line.size(), 78);
        QVERIFY(line.startsWith(QStringLiteral("Bob 85/50 Railgun at xxx")));
        QVERIFY(line.endsWith(QStringLiteral("...")));
    }
};

QTEST_GUILESS_MAIN(TeamStatusTest)
#include "TeamStatusTest.moc"
