#include "proxy/GameStateFollower.h"

#include "CaptureRecords.h"
#include "DemoBlocks.h"
#include "GameMessages.h"
#include "proxy/ClientMessageReader.h"
#include "proxy/MessageReader.h"
#include "proxy/ServerMessageReader.h"

#include <QMap>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

// How high the game lets a walking player step up, in units.
constexpr int kStepHeight = 18;

const QByteArray kHeader("\x21\x00\x00\x80\x20\x00\x00\x00", 8);

using Origin = std::array<qint16, 3>;

bool follow(GameStateFollower& follower, const QByteArray& datagram) {
    MessageSpans spans;
    FrameReads frames;
    if (!ReadServerMessages(datagram, spans, &frames))
        return false;
    follower.Follow(datagram, spans, frames);
    return std::any_of(spans.begin(), spans.end(),
                       [](const MessageSpan& span) { return span.opcode == svc_frame; });
}

// The newest user command of a movement message, as the server applies it.
struct UserCommand {
    qint16 yaw = 0;
    qint16 forward = 0;
    qint16 side = 0;
    qint16 up = 0;
    int msec = 0;
};

UserCommand newestCommand(const QByteArray& datagram, const MessageSpan& move) {
    MessageReader in(QByteArrayView(datagram).sliced(move.start, move.length), 1 + 1 + 4);
    UserCommand command;
    // Each of the three commands is coded against the one before it.
    for (int i = 0; i < 3; ++i) {
        const quint8 bits = in.byte();
        qint16 angles[3] = {};
        for (int a = 0; a < 3; ++a)
            if (bits & (1 << a))
                angles[a] = in.shortValue();
        if (bits & (1 << 1))
            command.yaw = angles[1];
        if (bits & (1 << 3))
            command.forward = in.shortValue();
        if (bits & (1 << 4))
            command.side = in.shortValue();
        if (bits & (1 << 5))
            command.up = in.shortValue();
        in.skip((bits & (1 << 6) ? 1 : 0) + (bits & (1 << 7) ? 1 : 0));
        command.msec = in.byte();
        in.skip(1); // light level
    }
    return command;
}

struct Snapshot {
    qint32 frame = 0;
    bool known = false;
    PlayerState state;
    UserCommand command; // the newest command the client had sent by then
    qint64 commandedMsec = 0;
};

// The recorded session in arrival order: every frame's state as followed, beside what the
// client had commanded by then; *map the map it was played on, empty when the follower did not
// forget it at the end.
QList<Snapshot> replaySession(QString* map) {
    GameStateFollower follower;
    QList<Snapshot> snapshots;
    UserCommand command;
    qint64 commandedMsec = 0;
    for (const CaptureRecord& record : LoadCapture(QStringLiteral("backup-session.dgrams"))) {
        if (IsConnectionless(record.datagram))
            continue;
        if (record.fromClient) {
            MessageSpans spans;
            if (!ReadClientMessages(record.datagram, spans))
                continue;
            for (const MessageSpan& span : spans) {
                if (span.opcode != clc_move)
                    continue;
                command = newestCommand(record.datagram, span);
                commandedMsec += command.msec;
            }
            continue;
        }
        if (!follow(follower, record.datagram))
            continue;
        *map = QString::fromLatin1(follower.MapName());
        const PlayerState* player = follower.Player();
        snapshots.append({follower.NewestFrame().value_or(-1), player != nullptr,
                          player ? *player : PlayerState(), command, commandedMsec});
    }
    // The session ends with the server letting the player go.
    if (follower.Player() || !follower.MapName().isEmpty())
        map->clear();
    return snapshots;
}

double headingOf(double x, double y) {
    return std::atan2(y, x) * 180 / std::numbers::pi;
}

double angleBetween(double a, double b) {
    double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

// The direction the game moves a player for a command: forward along the view's yaw, side to its
// right.
double commandedHeading(const UserCommand& command, qint16 deltaYaw) {
    const double yaw = double(qint16(command.yaw + deltaYaw)) * 360.0 / 65536.0;
    return yaw - headingOf(command.forward, command.side);
}

QByteArray datagramOf(const QList<QByteArray>& messages) {
    QByteArray datagram = kHeader;
    for (const QByteArray& message : messages)
        datagram += message;
    return datagram;
}

PlayerChanges health(qint16 value) {
    return {std::nullopt, std::nullopt, {{GameStateFollower::STAT_HEALTH, value}}};
}

PlayerChanges at(Origin origin, qint16 value) {
    return {origin, std::nullopt, {{GameStateFollower::STAT_HEALTH, value}}};
}

} // namespace

class GameStateFollowerTest : public QObject {
    Q_OBJECT

  private slots:
    // The recorded player walks with one command throughout (forward and to the side, never
    // up) until a wall and then a corner stop them. Their followed origin must move the way
    // those commands push: along the commanded heading while free, never against it, never
    // faster than commanded, never up more than a stair.
    void recordedSessionMovesAsCommanded() {
        QString map;
        const QList<Snapshot> frames = replaySession(&map);
        QCOMPARE(map, QStringLiteral("backup"));
        QVERIFY(frames.size() >= 1100);
        for (const Snapshot& frame : frames)
            QVERIFY2(frame.known, qPrintable(QString::number(frame.frame)));

        const Snapshot& first = frames.first();
        double path = 0;
        int freeSteps = 0;
        for (qsizetype i = 1; i < frames.size(); ++i) {
            const Snapshot& before = frames[i - 1];
            const Snapshot& after = frames[i];
            QCOMPARE(after.command.up, 0);
            // Without a jump the player rises at most a stair's height at a time.
            QVERIFY(after.state.origin[2] - before.state.origin[2] <= kStepHeight * 8);
            const double dx = (after.state.origin[0] - before.state.origin[0]) / 8.0;
            const double dy = (after.state.origin[1] - before.state.origin[1]) / 8.0;
            const double step = std::hypot(dx, dy);
            path += step;
            const double wishSpeed =
                qMin(std::hypot(double(after.command.forward), double(after.command.side)), 300.0);
            // Commands in flight when the first frame was made move the player too.
            const double allowed =
                wishSpeed * (after.commandedMsec - first.commandedMsec + 200) / 1000.0;
            QVERIFY2(path <= allowed, qPrintable(QString::number(after.frame)));
            if (step < 1)
                continue;
            const double heading = headingOf(dx, dy);
            const double commanded = commandedHeading(after.command, after.state.deltaAngles[1]);
            QVERIFY2(angleBetween(heading, commanded) < 90,
                     qPrintable(QString::number(after.frame)));
            // Before anything is in the way the player goes just where the command points.
            if (i <= 3) {
                QVERIFY2(angleBetween(heading, commanded) < 2,
                         qPrintable(QString::number(heading) + " " + QString::number(commanded)));
                ++freeSteps;
            }
        }
        QCOMPARE(freeSteps, 3);
        QVERIFY(path > 100);
        // Blocked in the end, still commanded to walk: the origin no longer changes.
        QCOMPARE(frames.last().state.origin, frames[frames.size() - 100].state.origin);
        QVERIFY(frames.last().command.forward > 0);
    }

    // The player enters with the game's spawn state: full health, no armour, the blaster; every
    // later gun is a weapon's view model.
    void recordedSessionSpawnState() {
        GameStateFollower follower;
        bool first = true;
        for (const QByteArray& datagram : CaptureDatagrams(false)) {
            if (IsConnectionless(datagram) || !follow(follower, datagram))
                continue;
            const PlayerState* player = follower.Player();
            QVERIFY(player);
            const QByteArray gun = follower.Model(player->gunIndex);
            QVERIFY2(gun.startsWith("models/weapons/v_") && gun.endsWith("/tris.md2"),
                     gun.constData());
            if (!first)
                continue;
            first = false;
            QCOMPARE(player->stats[GameStateFollower::STAT_HEALTH], 100);
            QCOMPARE(player->stats[GameStateFollower::STAT_ARMOR], 0);
            QCOMPARE(gun, QByteArray("models/weapons/v_blast/tris.md2"));
        }
        QVERIFY(!first);
    }

    // Whatever is lost, repeated or late, the follower gives either exactly the state the whole
    // stream gives for that frame, or none.
    void lossAndDisorderNeverGiveAWrongState_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("every datagram twice") << "twice" << true;
        QTest::newRow("every fifth lost") << "fifth" << false;
        QTest::newRow("neighbours swapped") << "swap" << false;
        QTest::newRow("one lost after 200") << "one" << false;
    }
    void lossAndDisorderNeverGiveAWrongState() {
        QFETCH(QString, change);
        QFETCH(bool, recovers);
        QList<QByteArray> datagrams;
        for (const QByteArray& datagram : CaptureDatagrams(false))
            if (!IsConnectionless(datagram))
                datagrams.append(datagram);

        GameStateFollower whole;
        QMap<qint32, PlayerState> truth;
        for (const QByteArray& datagram : datagrams)
            if (follow(whole, datagram) && whole.Player())
                truth.insert(*whole.NewestFrame(), *whole.Player());
        QVERIFY(truth.size() >= 1100);

        QList<QByteArray> changed;
        for (qsizetype i = 0; i < datagrams.size(); ++i) {
            if (change == "twice")
                changed << datagrams[i] << datagrams[i];
            else if (change == "fifth" && i % 5 == 4)
                continue;
            else if (change == "swap" && i % 2 == 0 && i + 1 < datagrams.size()) {
                changed << datagrams[i + 1] << datagrams[i];
                ++i;
            } else if (change == "one" && i == 200)
                continue;
            else
                changed << datagrams[i];
        }
        GameStateFollower follower;
        int known = 0;
        int unknownAfterKnown = 0;
        for (const QByteArray& datagram : changed) {
            if (!follow(follower, datagram))
                continue;
            if (!follower.Player()) {
                unknownAfterKnown += known > 0;
                continue;
            }
            ++known;
            QCOMPARE(*follower.Player(), truth.value(*follower.NewestFrame()));
        }
        QVERIFY(known > 0);
        // The recorded server codes each frame against the one before, so a frame lost for
        // good leaves every later one without its base.
        QCOMPARE(unknownAfterKnown == 0, recovers);
    }

    // Frames in a given order; the health the follower then gives, or -999 for none.
    void deltaFrames_data() {
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<int>("health");
        QTest::addColumn<int>("originX");
        const Origin o{80, 160, 240};
        QTest::newRow("alone") << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100))} << 100
                               << 80;
        QTest::newRow("delta keeps what it does not change")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(11, 10, health(75))}
            << 75 << 80;
        QTest::newRow("delta from a frame never received")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(12, 11, health(50))}
            << -999 << 0;
        QTest::newRow("a frame alone brings the state back")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(12, 11, health(50)),
                                 playerFrameMessage(13, 0, at({8, 8, 8}, 40))}
            << 40 << 8;
        QTest::newRow("delta from a frame that could not be rebuilt")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(12, 11, health(50)),
                                 playerFrameMessage(13, 12, health(40))}
            << -999 << 0;
        QTest::newRow("base fifteen frames back is still held")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(25, 0, at({8, 8, 8}, 90)),
                                 playerFrameMessage(26, 10, health(20))}
            << 20 << 80;
        QTest::newRow("base sixteen frames back is overwritten")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(26, 0, at({8, 8, 8}, 90)),
                                 playerFrameMessage(27, 10, health(20))}
            << -999 << 0;
        QTest::newRow("an older frame arriving late is not taken")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 playerFrameMessage(12, 10, health(80)),
                                 playerFrameMessage(11, 10, health(60))}
            << 80 << 80;
        QTest::newRow("a new level drops the frames")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)), serverDataMessage("x"),
                                 playerFrameMessage(11, 10, health(50))}
            << -999 << 0;
        QTest::newRow("the server ends the connection")
            << QList<QByteArray>{playerFrameMessage(10, 0, at(o, 100)),
                                 QByteArray(1, char(svc_disconnect))}
            << -999 << 0;
        QTest::newRow("a new level starts its frame numbers again")
            << QList<QByteArray>{playerFrameMessage(40, 0, at(o, 100)), serverDataMessage("x"),
                                 playerFrameMessage(2, 0, at({8, 8, 8}, 30))}
            << 30 << 8;
    }
    void deltaFrames() {
        QFETCH(QList<QByteArray>, messages);
        QFETCH(int, health);
        QFETCH(int, originX);
        GameStateFollower follower;
        // One message a datagram, and all in one datagram: the same result.
        GameStateFollower together;
        for (const QByteArray& message : messages)
            follow(follower, datagramOf({message}));
        follow(together, datagramOf(messages));
        for (const GameStateFollower* f : {&follower, &together}) {
            if (health == -999) {
                QVERIFY(!f->Player());
                continue;
            }
            QVERIFY(f->Player());
            QCOMPARE(f->Player()->stats[GameStateFollower::STAT_HEALTH], health);
            QCOMPARE(f->Player()->origin[0], originX);
        }
    }

    void deathIsWhereHealthFirstReachesZero() {
        GameStateFollower follower;
        follow(follower, datagramOf({playerFrameMessage(10, 0, at({8, 16, 24}, 100))}));
        QVERIFY(!follower.DeathOrigin());
        follow(follower, datagramOf({playerFrameMessage(11, 10, at({80, 16, 24}, 0))}));
        QCOMPARE(follower.DeathOrigin(), std::optional<Origin>(Origin{80, 16, 24}));
        // Lying dead, the body still moves: the death stays where it happened.
        follow(follower, datagramOf({playerFrameMessage(12, 11, at({96, 16, 24}, -20))}));
        QCOMPARE(follower.DeathOrigin(), std::optional<Origin>(Origin{80, 16, 24}));
        // Entering a game dead, or coming back to life, is no death.
        follow(follower, datagramOf({playerFrameMessage(13, 12, at({8, 8, 8}, 100))}));
        follow(follower, datagramOf({playerFrameMessage(15, 14, at({40, 8, 8}, 0))}));
        QCOMPARE(follower.DeathOrigin(), std::optional<Origin>(Origin{80, 16, 24}));
        follow(follower, datagramOf({serverDataMessage("next")}));
        QVERIFY(!follower.DeathOrigin());
    }

    // Sixteen frames later a frame takes the newest frame's own slot: the player was alive there
    // all the same.
    void deathAfterSixteenFramesLost() {
        GameStateFollower follower;
        follow(follower, datagramOf({playerFrameMessage(10, 0, at({8, 16, 24}, 100))}));
        follow(follower, datagramOf({playerFrameMessage(26, 0, at({80, 16, 24}, 0))}));
        QCOMPARE(follower.DeathOrigin(), std::optional<Origin>(Origin{80, 16, 24}));
    }

    // The changes ReadServerMessages gives for each frame, applied to any state, make what
    // reading the frame over that state makes; checked on every frame of real streams.
    void deltaEqualsReadingOverTheBase() {
        QList<QByteArray> datagrams = CaptureDatagrams(false);
        for (const QString& demo :
             {QStringLiteral("libq2_test.dm2"), QStringLiteral("libq2_testduel.dm2")})
            for (const QByteArray& block : LoadDemoBlocks(demo))
                datagrams.append(ServerDatagram(block));
        PlayerState base;
        base.origin = {1, -2, 3};
        base.stats.fill(7);
        base.gunIndex = 9;
        base.blend = {1, 2, 3, 4};
        base.fov = 90;
        int frames = 0;
        for (const QByteArray& datagram : datagrams) {
            MessageSpans spans;
            FrameReads reads;
            if (IsConnectionless(datagram) || !ReadServerMessages(datagram, spans, &reads))
                continue;
            qsizetype k = 0;
            for (const MessageSpan& span : spans) {
                if (span.opcode != svc_frame)
                    continue;
                MessageReader in(QByteArrayView(datagram).sliced(span.start, span.length), 1);
                FrameHeader header;
                PlayerState read = base;
                QVERIFY(ReadFrame(in, header, read));
                QVERIFY(k < reads.size());
                QCOMPARE(reads[k].header.serverFrame, header.serverFrame);
                PlayerState applied = base;
                ApplyPlayerDelta(reads[k++].player, applied);
                QCOMPARE(applied, read);
                base = read;
                ++frames;
            }
            QCOMPARE(k, reads.size());
        }
        QVERIFY(frames > 3000);
    }

    void mapNames_data() {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QByteArray>("map");
        QTest::newRow("plain") << QByteArray("maps/q2dm1.bsp") << QByteArray("q2dm1");
        QTest::newRow("capitals and signs")
            << QByteArray("maps/Ctf-2_x+.bsp") << QByteArray("Ctf-2_x+");
        QTest::newRow("climbs out") << QByteArray("maps/../../vx.bsp") << QByteArray();
        QTest::newRow("a folder below") << QByteArray("maps/ctf/ctf1.bsp") << QByteArray();
        QTest::newRow("a blank") << QByteArray("maps/q2 dm1.bsp") << QByteArray();
        QTest::newRow("a line break") << QByteArray("maps/q2\ndm1.bsp") << QByteArray();
        QTest::newRow("no extension") << QByteArray("maps/q2dm1") << QByteArray();
        QTest::newRow("empty name") << QByteArray("maps/.bsp") << QByteArray();
        QTest::newRow("too long") << "maps/" + QByteArray(64, 'a') + ".bsp" << QByteArray();
    }
    void mapNames() {
        QFETCH(QByteArray, model);
        QFETCH(QByteArray, map);
        GameStateFollower follower;
        follow(follower, datagramOf({configStringMessage(33, model)}));
        QCOMPARE(follower.MapName(), map);
        QCOMPARE(follower.Model(1), model);
    }

    // Config strings outside the model table are not models; the table's ends are.
    void modelTableBounds() {
        GameStateFollower follower;
        follow(
            follower,
            datagramOf({configStringMessage(31, "name"), configStringMessage(32, "first"),
                        configStringMessage(32 + 255, "last"),
                        configStringMessage(32 + 256, "sound"), configStringMessage(-1, "bad")}));
        QCOMPARE(follower.Model(0), QByteArray("first"));
        QCOMPARE(follower.Model(255), QByteArray("last"));
        QCOMPARE(follower.Model(256), QByteArray());
        QCOMPARE(follower.Model(-1), QByteArray());
    }

    // A new level forgets the last one's models, and a model sent again is exactly the new
    // text, shorter or longer; a copy taken earlier keeps what it was.
    void modelsOfTheNextLevel() {
        GameStateFollower follower;
        follow(follower, datagramOf({configStringMessage(33, "maps/q2dm1.bsp"),
                                     configStringMessage(40, "models/weapons/v_rail/tris.md2")}));
        const QByteArray rail = follower.Model(8);
        follow(follower,
               datagramOf({serverDataMessage("next"), configStringMessage(33, "maps/ctf1.bsp")}));
        QCOMPARE(follower.Model(8), QByteArray());
        QCOMPARE(follower.Model(1), QByteArray("maps/ctf1.bsp"));
        QCOMPARE(follower.MapName(), QByteArray("ctf1"));
        follow(follower, datagramOf({configStringMessage(40, "models/weapons/v_bfg/tris.md2")}));
        QCOMPARE(follower.Model(8), QByteArray("models/weapons/v_bfg/tris.md2"));
        follow(follower,
               datagramOf({configStringMessage(40, "models/weapons/v_hyperblaster/tris.md2")}));
        QCOMPARE(follower.Model(8), QByteArray("models/weapons/v_hyperblaster/tris.md2"));
        QCOMPARE(rail, QByteArray("models/weapons/v_rail/tris.md2"));
    }
};

QTEST_GUILESS_MAIN(GameStateFollowerTest)
#include "GameStateFollowerTest.moc"
