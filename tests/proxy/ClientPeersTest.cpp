#include "proxy/ClientPeers.h"

#include <QTest>

namespace {

constexpr quint32 kLocal = 0x7f000001; // 127.0.0.1
const QByteArray kSequenced("\x05\x00\x00\x80\x04\x00\x00\x00\x14", 9);

QByteArray outOfBand(const char* text) {
    return QByteArray("\xff\xff\xff\xff") + text;
}

struct Step {
    QByteArray datagram; // from a program of the player's
    quint16 port;        // its port
    bool admitted;       // whether it goes on to the server
};

// Where each kind of server answer goes, by the port of the program it reaches.
struct Routes {
    quint16 sequenced;
    quint16 challenge;
    quint16 clientConnect;
    quint16 status; // a print of the server info
    quint16 print;  // any other print: a refused connect, rcon output
    quint16 info;
};

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Routes)

class ClientPeersTest : public QObject {
    Q_OBJECT

  private slots:
    // After a launch, each step is a datagram from a program of the player's; then where the
    // server's answers would go.
    void peers_data() {
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Routes>("routes");
        QTest::newRow("before any launch nothing goes anywhere")
            << false
            << QList<Step>{{outOfBand("connect 34 1 2 x"), 40000, false},
                           {kSequenced, 40000, false}}
            << Routes{0, 0, 0, 0, 0, 0};
        QTest::newRow("launched, not heard: the configured port")
            << true << QList<Step>{} << Routes{27902, 27902, 27902, 27902, 27902, 27902};
        QTest::newRow("the game's connect request names it")
            << true
            << QList<Step>{{outOfBand("getchallenge\n"), 40000, true},
                           {outOfBand("connect 34 1 2 \"\\name\\a\"\n"), 40000, true},
                           {kSequenced, 40000, true}}
            << Routes{40000, 40000, 40000, 40000, 40000, 40000};
        QTest::newRow("game datagrams before any connect are nobody's")
            << true << QList<Step>{{kSequenced, 40000, false}}
            << Routes{27902, 27902, 27902, 27902, 27902, 27902};
        QTest::newRow("another program's game datagrams never take the game's place")
            << true
            << QList<Step>{{outOfBand("connect 34 1 2 x\n"), 40000, true},
                           {kSequenced, 40001, false},
                           {kSequenced, 40000, true}}
            << Routes{40000, 40000, 40000, 40000, 40000, 40000};
        // The browser's status question went out before the game's connect; its answer comes
        // after, and a refusal of the connect may come too.
        QTest::newRow("a browser polling while the game connects takes only its own answers")
            << true
            << QList<Step>{{outOfBand("getchallenge\n"), 40000, true},
                           {outOfBand("status\n"), 50000, true},
                           {outOfBand("info 34\n"), 50001, true},
                           {outOfBand("connect 34 1 2 x\n"), 40000, true}}
            << Routes{40000, 40000, 40000, 50000, 40000, 50001};
        QTest::newRow("rcon output goes to whoever sent the rcon, the status to the browser")
            << true
            << QList<Step>{{outOfBand("connect 34 1 2 x\n"), 40000, true},
                           {outOfBand("status\n"), 50000, true},
                           {outOfBand("rcon pw status\n"), 50002, true}}
            << Routes{40000, 40000, 40000, 50000, 50002, 40000};
        QTest::newRow("a request that only starts like connect names no game")
            << true << QList<Step>{{outOfBand("connectx 34\n"), 50000, true}}
            << Routes{27902, 27902, 27902, 50000, 50000, 27902};
    }
    void peers() {
        QFETCH(bool, launched);
        QFETCH(QList<Step>, steps);
        QFETCH(Routes, routes);
        ClientPeers peers;
        if (launched)
            peers.Launch({kLocal, 27902});
        for (const Step& step : steps)
            QCOMPARE(peers.Admit(step.datagram, {kLocal, step.port}), step.admitted);
        QCOMPARE(peers.PeerFor(kSequenced).port, routes.sequenced);
        QCOMPARE(peers.PeerFor(outOfBand("challenge 1 p=34\n")).port, routes.challenge);
        QCOMPARE(peers.PeerFor(outOfBand("client_connect")).port, routes.clientConnect);
        QCOMPARE(peers.PeerFor(outOfBand("print\n\\hostname\\x\n0 0 \"Ann\"\n")).port,
                 routes.status);
        QCOMPARE(peers.PeerFor(outOfBand("print\nServer is full.\n")).port, routes.print);
        QCOMPARE(peers.PeerFor(outOfBand("info\n\\mapname\\q2dm1")).port, routes.info);
    }

    // A new launch forgets the programs of the last one.
    void launchStartsAfresh() {
        ClientPeers peers;
        peers.Launch({kLocal, 27902});
        peers.Admit(outOfBand("connect 34 1 2 x\n"), {kLocal, 40000});
        peers.Admit(outOfBand("status\n"), {kLocal, 50000});
        peers.Launch({kLocal, 27902});
        QVERIFY(!peers.GameKnown());
        QVERIFY(!peers.Admit(kSequenced, {kLocal, 40000}));
        QCOMPARE(peers.PeerFor(kSequenced).port, quint16(27902));
        QCOMPARE(peers.PeerFor(outOfBand("print\n")).port, quint16(27902));
    }
};

QTEST_APPLESS_MAIN(ClientPeersTest)
#include "ClientPeersTest.moc"
