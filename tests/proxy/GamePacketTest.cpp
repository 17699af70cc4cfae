#include "proxy/GamePacket.h"

#include <QTest>

namespace {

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
};

QTEST_GUILESS_MAIN(GamePacketTest)
#include "GamePacketTest.moc"
