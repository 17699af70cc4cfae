#include "proxy/GamePacket.h"

#include "DemoBlocks.h"

#include <QTest>

using Pieces = QList<QByteArray>;

namespace {

const QByteArray kClientHeader("\x01\x00\x00\x80\x02\x00\x00\x80\x34\x12", 10);
const QByteArray kServerHeader("\xf1\x00\x00\x80\xf2\x00\x00\x00", 8);

} // namespace

class GamePacketTest : public QObject {
    Q_OBJECT

  private slots:
    void connectionless_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("expected");
        QTest::newRow("client_connect") << QByteArray("\xff\xff\xff\xff"
                                                      "client_connect")
                                        << true;
        QTest::newRow("four bytes only") << QByteArray("\xff\xff\xff\xff") << true;
        QTest::newRow("three bytes") << QByteArray("\xff\xff\xff") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("fourth byte differs") << QByteArray("\xff\xff\xff\xfe"
                                                           "abc")
                                             << false;
        QTest::newRow("sequenced, reliable bit") << kServerHeader + "\x14" << false;
    }
    void connectionless() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, expected);
        QCOMPARE(IsConnectionless(datagram), expected);
    }

    void split_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<Pieces>("expected");
        QTest::newRow("client header alone") << kClientHeader << 10 << Pieces{};
        QTest::newRow("server header alone") << kServerHeader << 8 << Pieces{};
        QTest::newRow("shorter than header") << kClientHeader.first(6) << 10 << Pieces{};
        QTest::newRow("command, move fragment, trailing byte")
            << kClientHeader + QByteArray("\x04say hi\x00\x02\x05\x00\x07", 12) << 10
            << Pieces{QByteArray("\x04say hi\x00", 8), QByteArray("\x02\x05\x00", 3),
                      QByteArray("\x07")};
        QTest::newRow("two zero bytes in a row")
            << kServerHeader + QByteArray("\x0a\x00\x00", 3) << 8
            << Pieces{QByteArray("\x0a\x00", 2), QByteArray("\x00", 1)};
        QTest::newRow("payload of one zero byte")
            << kServerHeader + QByteArray(1, '\0') << 8 << Pieces{QByteArray(1, '\0')};
        QTest::newRow("ends in a zero byte: no empty last piece")
            << kServerHeader + QByteArray("\x0a\x02hi\x00", 5) << 8
            << Pieces{QByteArray("\x0a\x02hi\x00", 5)};
        QTest::newRow("text cut off without zero byte") << kServerHeader + QByteArray("\x0b"
                                                                                      "echo hi")
                                                        << 8
                                                        << Pieces{QByteArray("\x0b"
                                                                             "echo hi")};
        // The same bytes read as a server datagram: the qport bytes become payload.
        QTest::newRow("header size decides where the payload starts")
            << kClientHeader + QByteArray("\x04x\x00", 3) << 8
            << Pieces{QByteArray("\x34\x12\x04x\x00", 5)};
    }
    void split() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        QFETCH(Pieces, expected);
        QCOMPARE(SplitPayload(datagram, headerSize), expected);
    }

    void rebuild_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<Pieces>("kept");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray command("\x04p:imat\x00", 8);
        const QByteArray other("\x04say hi\x00", 8);
        QTest::newRow("client, nothing kept: header and clc_nop")
            << kClientHeader + command << 10 << Pieces{} << kClientHeader + "\x01";
        QTest::newRow("server, nothing kept: header alone")
            << kServerHeader + QByteArray("\x0a\x03hi\x00", 5) << 8 << Pieces{} << kServerHeader;
        QTest::newRow("client, one of two kept")
            << kClientHeader + command + other << 10 << Pieces{other} << kClientHeader + other;
        QTest::newRow("server, fragments rejoined")
            << kServerHeader + QByteArray("\x14\x01\x00\x07", 4) << 8
            << Pieces{QByteArray("\x14\x01\x00", 3), QByteArray("\x07")}
            << kServerHeader + QByteArray("\x14\x01\x00\x07", 4);
    }
    void rebuild() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        QFETCH(Pieces, kept);
        QFETCH(QByteArray, expected);
        QCOMPARE(Rebuild(datagram, headerSize, kept), expected);
    }

    // Every real server message stream splits into pieces that end in a zero byte (all but
    // perhaps the last) and rebuilds to the same bytes.
    void demoRoundTrip_data() {
        QTest::addColumn<QString>("demo");
        QTest::addColumn<int>("blockCount");
        QTest::newRow("test") << QStringLiteral("libq2_test.dm2") << 29;
        QTest::newRow("duel") << QStringLiteral("libq2_testduel.dm2") << 3204;
    }
    void demoRoundTrip() {
        QFETCH(QString, demo);
        QFETCH(int, blockCount);
        const QList<QByteArray> blocks = LoadDemoBlocks(demo);
        QCOMPARE(blocks.size(), blockCount);
        quint32 sequence = 1;
        for (const QByteArray& block : blocks) {
            const QByteArray datagram = ServerDatagram(block, 0x80000000 | sequence++);
            const Pieces pieces = SplitPayload(datagram, kServerHeaderSize);
            QByteArray joined;
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                QVERIFY(!pieces[i].isEmpty());
                QCOMPARE(pieces[i].count('\0'), pieces[i].endsWith('\0') ? 1 : 0);
                if (i + 1 < pieces.size())
                    QVERIFY(pieces[i].endsWith('\0'));
                joined += pieces[i];
            }
            QCOMPARE(joined, block);
            QCOMPARE(Rebuild(datagram, kServerHeaderSize, pieces), datagram);
        }
    }
};

QTEST_GUILESS_MAIN(GamePacketTest)
#include "GamePacketTest.moc"
