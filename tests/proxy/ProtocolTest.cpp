#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"
#include "proxy/ServerFilter.h"

#include "DemoBlocks.h"
#include "RecordingHost.h"

#include <QTest>
#include <QtEndian>

using Messages = QList<QByteArray>;
using Notices = QStringList;

namespace {

QByteArray outOfBand(const QByteArray& text) {
    return "\xff\xff\xff\xff" + text;
}

// The game's connect requests as Yamagi Quake 2 (34), R1Q2 (35) and Q2PRO (36) write them.
const QByteArray kUserinfo("\"\\name\\Player\\skin\\male/grunt\\rate\\25000\\msg\\1\"");
QByteArray connectRequest(int protocol) {
    QByteArray line = "connect " + QByteArray::number(protocol) + " 23 1404735062 " + kUserinfo;
    if (protocol == 35)
        line += " 1390 1905";
    else if (protocol == 36)
        line += " 1390 1 1 1024";
    return outOfBand(line + '\n');
}

const QByteArray kClientConnect = outOfBand("client_connect");
const QByteArray kServerHeader("\x10\x00\x00\x80\x0f\x00\x00\x80", 8);
const QByteArray kFrame = frameMessage();

// What the relay sends on: the filter's datagram, or the received one when it returns nothing.
QByteArray sentToClient(ProxyContext& ctx, const QByteArray& datagram) {
    return FilterServerPacket(ctx, datagram).value_or(datagram);
}

QByteArray sentToServer(ProxyContext& ctx, const QByteArray& datagram) {
    return FilterClientPacket(ctx, datagram).value_or(datagram);
}

// Protocols 35 and 36 wrap server messages into svc_zpacket: opcode 21, compressed and plain
// lengths, then raw deflate data (zlib's stream without its header and checksum).
QByteArray zpacket(const QByteArray& payload) {
    const QByteArray zlib = qCompress(payload, 9);
    const QByteArray deflated = zlib.sliced(6, zlib.size() - 10);
    QByteArray message(5, '\0');
    message[0] = char(21);
    qToLittleEndian<quint16>(quint16(deflated.size()), message.data() + 1);
    qToLittleEndian<quint16>(quint16(payload.size()), message.data() + 3);
    return message + deflated;
}

// A server datagram that the protocol 34 filters change: a chat line naming a listed nick (the
// nick scan re-prints it in pieces) next to a frame (which takes the waiting injections).
QByteArray chatWithFrame() {
    return kServerHeader + kFrame + message(svc_print, "\x03Player: hello\n");
}

// An R1Q2 or Q2PRO client datagram: 9-byte header (one-byte qport), a clc_nop, then a team chat
// string command that the protocol 34 filter, reading its own 10-byte header, would swallow.
const QByteArray kForeignClientDatagram =
    QByteArray("\x05\x00\x00\x80\x04\x00\x00\x00\x17\x01", 10) +
    message(clc_stringcmd, "say_team m:hi");

// Ready for play with the filters' features on: in game, moved, nick scan and spam guard on,
// its nick listed, a message waiting.
void prepareForPlay(ProxyFixture& f) {
    f.app.m_bInGame = 1;
    f.app.m_bClientInPlay = 1;
    f.app.m_bNickScan = 1;
    f.app.m_bSpamGuard = 1;
    f.app.m_nSayTeam = 1;
    f.host.teamList = QStringList{QStringLiteral("Player")};
    f.queue.QueueToClient(svc_print, "\x02waiting\n");
}

const QString kAsked35 =
    QStringLiteral("(The game asked for protocol 35; set cl_protocol 34 in the game)");

} // namespace

class ProtocolTest : public QObject {
    Q_OBJECT

  private slots:
    // The server's answer to getchallenge as it reaches the game.
    void challenge_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("sent");
        const QByteArray q2pro = outOfBand("challenge 1404735062 p=34,35,36");
        QTest::newRow("Q2PRO") << q2pro << outOfBand("challenge 1404735062 p=34");
        QTest::newRow("R1Q2") << outOfBand("challenge 870234 p=34,35")
                              << outOfBand("challenge 870234 p=34");
        QTest::newRow("older Q2PRO with minor version")
            << outOfBand("challenge 77 p=34,35,36:1905") << outOfBand("challenge 77 p=34");
        QTest::newRow("34 last") << outOfBand("challenge 77 p=36,35,34")
                                 << outOfBand("challenge 77 p=34");
        QTest::newRow("newline and more after the list")
            << outOfBand("challenge 77 p=34,35,36 x=1\nrest p=35")
            << outOfBand("challenge 77 p=34 x=1\nrest p=35");
        QTest::newRow("two lists")
            << outOfBand("challenge 77 p=35 p=34,36") << outOfBand("challenge 77 p=34 p=34");
        QTest::newRow("Yamagi: no list")
            << outOfBand("challenge 31337") << outOfBand("challenge 31337");
        QTest::newRow("34 alone") << outOfBand("challenge 9 p=34") << outOfBand("challenge 9 p=34");
        QTest::newRow("no 34 offered")
            << outOfBand("challenge 9 p=35,36") << outOfBand("challenge 9 p=35,36");
        QTest::newRow("list in the number's place")
            << outOfBand("challenge p=34,35 9") << outOfBand("challenge p=34,35 9");
        QTest::newRow("list on the second line")
            << outOfBand("challenge 9\np=34,35") << outOfBand("challenge 9\np=34,35");
        QTest::newRow("other command")
            << outOfBand("challenger 9 p=34,35") << outOfBand("challenger 9 p=34,35");
        QTest::newRow("print") << outOfBand("print\nchallenge 9 p=34,35")
                               << outOfBand("print\nchallenge 9 p=34,35");
        const QByteArray sequenced = kServerHeader + "challenge 9 p=34,35";
        QTest::newRow("sequenced") << sequenced << sequenced;
        // Narrowing a list shorter than "p=34" lengthens the reply; the game drops a datagram
        // that reaches 1400 bytes.
        QTest::newRow("short lists, still short")
            << outOfBand("challenge 7 p=34,35" + QByteArray(" p=5").repeated(10))
            << outOfBand("challenge 7 p=34" + QByteArray(" p=34").repeated(10));
        const QByteArray nearLimit =
            outOfBand("challenge 7 p=34,35" + QByteArray(" p=5").repeated(340));
        QTest::newRow("short lists, narrowed past the game's limit") << nearLimit << nearLimit;
    }
    void challenge() {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, sent);
        ProxyFixture f;
        QCOMPARE(sentToClient(f.ctx, received), sent);
        QVERIFY(f.host.nothingCalled());
        QCOMPARE(f.host.notices, Notices{});
    }

    void connectProtocol_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<std::optional<qint64>>("protocol");
        QTest::newRow("Yamagi") << connectRequest(34) << std::optional<qint64>(34);
        QTest::newRow("R1Q2") << connectRequest(35) << std::optional<qint64>(35);
        QTest::newRow("Q2PRO") << connectRequest(36) << std::optional<qint64>(36);
        QTest::newRow("blanks") << outOfBand("connect \t 36  1 2 \"\"")
                                << std::optional<qint64>(36);
        QTest::newRow("quoted") << outOfBand("connect \"35\" 1 2 \"\"")
                                << std::optional<qint64>(35);
        QTest::newRow("340") << outOfBand("connect 340 1 2 \"\"") << std::optional<qint64>(340);
        QTest::newRow("huge") << outOfBand("connect 3400000000000000000034 1")
                              << std::optional<qint64>(qint64(1) << 40);
        QTest::newRow("no number") << outOfBand("connect abc 1 2") << std::optional<qint64>();
        QTest::newRow("no argument") << outOfBand("connect\n34") << std::optional<qint64>();
        QTest::newRow("other command") << outOfBand("connected 34") << std::optional<qint64>();
        QTest::newRow("sequenced") << QByteArray("connect 35 1 2 \"\"") << std::optional<qint64>();
    }
    void connectProtocol() {
        QFETCH(QByteArray, datagram);
        QFETCH(std::optional<qint64>, protocol);
        QCOMPARE(ConnectProtocol(datagram), protocol);
    }

    // A game that connects with another protocol: told once, and the filters stay out.
    void foreignConnection_data() {
        QTest::addColumn<int>("protocol");
        QTest::newRow("35") << 35;
        QTest::newRow("36") << 36;
    }
    void foreignConnection() {
        QFETCH(int, protocol);
        ProxyFixture f;
        prepareForPlay(f);
        const QByteArray request = connectRequest(protocol);
        QCOMPARE(sentToServer(f.ctx, request), request);
        const QByteArray number = QByteArray::number(protocol);
        QCOMPARE(f.host.notices,
                 Notices{QStringLiteral("(The game asked for protocol %1; set cl_protocol 34 in "
                                        "the game)")
                             .arg(protocol)});

        // The server accepting it is not announced: the disconnect would never be seen.
        QCOMPARE(sentToClient(f.ctx, kClientConnect), kClientConnect);
        QVERIFY(f.host.nothingCalled());

        // Compressed messages, a chat line and a frame; the same datagram twice, as the spam
        // guard would drop the second.
        const QList<QByteArray> stream{kServerHeader +
                                           zpacket(message(svc_print, "\x03Player: hi\n") + kFrame),
                                       chatWithFrame(), chatWithFrame()};
        for (const QByteArray& datagram : stream)
            QCOMPARE(FilterServerPacket(f.ctx, datagram), std::nullopt);
        QCOMPARE(FilterClientPacket(f.ctx, kForeignClientDatagram), std::nullopt);
        QVERIFY(f.host.nothingCalled());
        QVERIFY(!f.suppression.server.seen && !f.suppression.client.seen);

        // Asking again in the same launch tells nothing more.
        QCOMPARE(sentToServer(f.ctx, request), request);
        QCOMPARE(f.host.notices.size(), 1);
        // Still waiting, newest first, for a game that takes injections.
        QCOMPARE(f.drainQueue(),
                 (Messages{message(svc_stufftext, "echo The game asked for protocol " + number +
                                                      ": set cl_protocol 34 in the game\n"),
                           message(svc_print, "\x02waiting\n")}));
    }

    // The same datagrams on a protocol 34 connection are the filters' to change, which is what
    // makes the test above worth its salt.
    void protocol34Connection() {
        ProxyFixture f;
        prepareForPlay(f);
        QCOMPARE(sentToServer(f.ctx, connectRequest(34)), connectRequest(34));
        QCOMPARE(f.host.notices, Notices{});
        QCOMPARE(sentToClient(f.ctx, kClientConnect), kClientConnect);
        QCOMPARE(f.host.statusTexts, QStringList{QStringLiteral("Connected")});
        f.app.m_bClientInPlay = 1;
        QVERIFY(sentToClient(f.ctx, chatWithFrame()) != chatWithFrame());

        QVERIFY(sentToServer(f.ctx, kForeignClientDatagram) != kForeignClientDatagram);
        QCOMPARE(f.host.teamCommands.size(), 1);
    }

    // A game that asked for another protocol and then for 34 (R1Q2 retries with 34 when a server
    // refuses 35) gets the filters back.
    void backTo34() {
        ProxyFixture f;
        prepareForPlay(f);
        sentToServer(f.ctx, connectRequest(35));
        QCOMPARE(FilterServerPacket(f.ctx, outOfBand("print\nServer is version 3.21.\n")),
                 std::nullopt);
        sentToServer(f.ctx, connectRequest(34));
        sentToClient(f.ctx, kClientConnect);
        f.app.m_bClientInPlay = 1;
        QVERIFY(sentToClient(f.ctx, chatWithFrame()) != chatWithFrame());
        QCOMPARE(f.host.notices, Notices{kAsked35});
    }

    // The server's answers to a protocol 34 connect request.
    void refusal_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown"); // empty: no refusal
        QTest::newRow("id and Yamagi") << outOfBand("print\nServer is version 3.21.\n")
                                       << QStringLiteral("Server is version 3.21.");
        QTest::newRow("Q2PRO protocol limit removing server")
            << outOfBand("print\nThis is a protocol limit removing enhanced server.\nYour client "
                         "version is not compatible. Make sure you are running latest Q2PRO "
                         "client version.\n")
            << QStringLiteral("This is a protocol limit removing enhanced server. Your client "
                              "version is not compatible. Make sure you are running latest Q2PRO "
                              "client version.");
        QTest::newRow("unsupported") << outOfBand("print\nUnsupported protocol version 34.\n")
                                     << QStringLiteral("Unsupported protocol version 34.");
        QTest::newRow("coloured, with control bytes")
            << outOfBand("print\n\xd0rotocol\x01 \xb3\xb4\x7f!\0hidden")
            << QStringLiteral("Protocol 34 !");
        QTest::newRow("full") << outOfBand("print\nServer is full.\n") << QString();
        QTest::newRow("bad challenge") << outOfBand("print\nBad challenge.\n") << QString();
        QTest::newRow("password") << outOfBand("print\nInvalid password.\n") << QString();
        QTest::newRow("status reply")
            << outOfBand("print\n\\protocol\\34\\hostname\\dm\n0 12 \"Player\"\n") << QString();
        QTest::newRow("client_connect") << kClientConnect << QString();
    }
    void refusal() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ProxyFixture f;
        sentToServer(f.ctx, connectRequest(34));
        QCOMPARE(sentToClient(f.ctx, answer), answer);
        const QByteArray challenge = outOfBand("challenge 5 p=34,35,36");
        if (shown.isEmpty()) {
            QCOMPARE(f.host.notices, Notices{});
            QCOMPARE(f.queue.size(), answer == kClientConnect ? 6 : 0);
            QCOMPARE(sentToClient(f.ctx, challenge), outOfBand("challenge 5 p=34"));
            return;
        }
        QCOMPARE(f.host.notices, Notices{QStringLiteral("(The server refused protocol 34: \"%1\"; "
                                                        "the proxy now lets the game choose "
                                                        "another protocol)")
                                             .arg(shown)});
        QCOMPARE(f.drainQueue(),
                 Messages{message(svc_stufftext, "echo The server refused protocol 34: the proxy "
                                                 "now lets the game choose another protocol\n")});
        // The game's next attempt may pick the server's own protocol, and does not tell twice.
        QCOMPARE(sentToClient(f.ctx, challenge), challenge);
        QCOMPARE(sentToServer(f.ctx, connectRequest(36)), connectRequest(36));
        QCOMPARE(sentToClient(f.ctx, answer), answer);
        QCOMPARE(f.host.notices.size(), 1);
    }

    // A print is no refusal unless it answers a protocol 34 connect request.
    void refusalNeedsRequest() {
        ProxyFixture f;
        const QByteArray print = outOfBand("print\nServer is version 3.21.\n");
        QCOMPARE(sentToClient(f.ctx, print), print);
        sentToServer(f.ctx, connectRequest(34));
        sentToClient(f.ctx, kClientConnect);
        QCOMPARE(sentToClient(f.ctx, print), print);
        QCOMPARE(f.host.notices, Notices{});
    }

    // Recorded protocol 34 server traffic, compressed the way protocol 35 and 36 servers send
    // it, passes byte for byte on a connection of another protocol.
    void compressedDemo_data() {
        QTest::addColumn<QString>("demo");
        QTest::newRow("test") << QStringLiteral("libq2_test.dm2");
        QTest::newRow("duel") << QStringLiteral("libq2_testduel.dm2");
    }
    void compressedDemo() {
        QFETCH(QString, demo);
        const QList<QByteArray> blocks = LoadDemoBlocks(demo);
        QVERIFY(!blocks.isEmpty());
        ProxyFixture f;
        prepareForPlay(f);
        f.host.teamList = QStringList{QStringLiteral("e")};
        sentToServer(f.ctx, connectRequest(36));
        quint32 sequence = 1;
        for (const QByteArray& block : blocks) {
            for (const QByteArray& payload : {zpacket(block), block}) {
                const QByteArray datagram = ServerDatagram(payload, sequence++);
                QCOMPARE(sentToClient(f.ctx, datagram), datagram);
            }
        }
        QVERIFY(f.host.nothingCalled());
        QCOMPARE(f.queue.size(), 2); // the waiting message and the console line
    }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "ProtocolTest.moc"
