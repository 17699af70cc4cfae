#include "proxy/ClientPeers.h"

#include <QTest>

namespace {

constexpr quint32 kLocal = 0x7f000001; // 127.0.0.1
const QByteArray kSequenced("\x05\x00\x00\x80\x04\x00\x00\x00\x14", 9);

QByteArray outOfBand(const char* text) {
    return QByteArray("\xff\xff\xff\xff") + text;
}

struct Step {
    QByteArray datagram; // from a local program
    quint16 port;        // its port
};

} // namespace

Q_DECLARE_METATYPE(Step)

class ClientPeersTest : public QObject {
    Q_OBJECT

  private slots:
    // After a launch, each step is a datagram from a local program; then where a sequenced and
    // an out-of-band datagram from the server would go.
    void peers_data() {
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("gamePort");
        QTest::addColumn<int>("replyPort");
        QTest::newRow("before any launch nothing is learned")
            << false << QList<Step>{{outOfBand("connect 34 1 2 x"), 40000}, {kSequenced, 40000}}
            << 0 << 0;
        QTest::newRow("launched, not heard: the configured port")
            << true << QList<Step>{} << 27902 << 27902;
        QTest::newRow("the game's connect request names it")
            << true
            << QList<Step>{{outOfBand("getchallenge\n"), 40000},
                           {outOfBand("connect 34 1 2 \"\\name\\a\"\n"), 40000}}
            << 40000 << 40000;
        QTest::newRow("a browser's query after the connect takes the answers only")
            << true
            << QList<Step>{{outOfBand("connect 34 1 2 x\n"), 40000},
                           {kSequenced, 40000},
                           {outOfBand("status\n"), 50000}}
            << 40000 << 50000;
        QTest::newRow("a browser before the game: the game still gets its frames")
            << true << QList<Step>{{outOfBand("status\n"), 50000}, {kSequenced, 40000}} << 40000
            << 50000;
        QTest::newRow("the game moves to another port")
            << true << QList<Step>{{outOfBand("connect 34 1 2 x\n"), 40000}, {kSequenced, 40001}}
            << 40001 << 40000;
        QTest::newRow("a request that only starts like connect")
            << true << QList<Step>{{outOfBand("connectx 34\n"), 50000}} << 27902 << 50000;
    }
    void peers() {
        QFETCH(bool, launched);
        QFETCH(QList<Step>, steps);
        QFETCH(int, gamePort);
        QFETCH(int, replyPort);
        ClientPeers peers;
        if (launched)
            peers.Launch({kLocal, 27902});
        for (const Step& step : steps)
            peers.Learn(step.datagram, {kLocal, step.port});
        QCOMPARE(peers.PeerFor(kSequenced).port, quint16(gamePort));
        QCOMPARE(peers.PeerFor(outOfBand("challenge 1 p=34\n")).port, quint16(replyPort));
        QCOMPARE(peers.PeerFor(kSequenced).isNull(), !launched);
    }

    // A new launch forgets the programs of the last one.
    void launchStartsAfresh() {
        ClientPeers peers;
        peers.Launch({kLocal, 27902});
        peers.Learn(outOfBand("connect 34 1 2 x\n"), {kLocal, 40000});
        peers.Learn(outOfBand("status\n"), {kLocal, 50000});
        peers.Launch({kLocal, 27902});
        QCOMPARE(peers.PeerFor(kSequenced), (ClientPeers::Peer{kLocal, 27902}));
        QCOMPARE(peers.PeerFor(outOfBand("print\n")), (ClientPeers::Peer{kLocal, 27902}));
    }
};

QTEST_APPLESS_MAIN(ClientPeersTest)
#include "ClientPeersTest.moc"
