/*
 * Data-driven checks of how GamePacket classifies and splits raw datagrams, built from two fixed
 * headers followed by message bytes. The connectionless rows expect a datagram to count only when
 * it starts with four 0xff bytes. The split rows read the same bytes with an 8- or 10-byte header
 * size to show which side's stream they parse as.
 */
#include "proxy/GamePacket.h"

#include <QTest>

namespace {

// Little-endian words: sequence 1 and acknowledgement 2, both with their top bit set, then qport
// 0x1234.
const QByteArray kClientHeader("\x01\x00\x00\x80\x02\x00\x00\x80\x34\x12", 10);
// Sequence 0xf1 with its reliable bit, acknowledgement 0xf2 with its top bit clear, and no qport,
// so 8 bytes.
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
        // The four 0xff bytes alone are enough, with nothing after them.
        QTest::newRow("four bytes only") << QByteArray("\xff\xff\xff\xff") << true;
        QTest::newRow("three bytes") << QByteArray("\xff\xff\xff") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("fourth byte differs") << QByteArray("\xff\xff\xff\xfe"
                                                           "abc")
                                             << false;
        // Its first bytes are 0xf1 0x00 0x00 0x80, so the reliable bit does not make it look
        // connectionless.
        QTest::newRow("sequenced, reliable bit") << kServerHeader + "\x14" << false;
    }
    void connectionless() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, expected);
        QCOMPARE(IsConnectionless(datagram), expected);
    }

    // The header size says whose messages follow: the same bytes read as the client's or the
    // server's stream give different messages, or none.
    void splitByDirection_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<QList<int>>("opcodes"); // empty: does not read
        const QByteArray say("\x04say hi\x00", 8);
        const QByteArray print("\x0a\x03hi\x00", 5);
        QTest::newRow("client command as the client's")
            << kClientHeader + say << 10 << QList<int>{4};
        QTest::newRow("client command as the server's: its qport is no message")
            << kClientHeader + say << 8 << QList<int>{};
        QTest::newRow("server print as the server's")
            << kServerHeader + print << 8 << QList<int>{10};
        // Two filler bytes bring the server header up to 10, so the print starts right where the
        // client's stream would begin.
        QTest::newRow("server print as the client's")
            << kServerHeader + "\x01\x01" + print << 10 << QList<int>{};
        QTest::newRow("header alone") << kServerHeader << 8 << QList<int>{};
    }
    void splitByDirection() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        QFETCH(QList<int>, opcodes);
        MessageSpans messages;
        const bool read = SplitPayload(datagram, headerSize, messages);
        QList<int> found;
        for (const MessageSpan& message : messages)
            found.append(message.opcode);
        // A read succeeds when the row lists opcodes, or when nothing follows the header, as in
        // "header alone".
        QCOMPARE(read, !opcodes.isEmpty() || datagram.size() == headerSize);
        if (read)
            QCOMPARE(found, opcodes);
    }
};

QTEST_GUILESS_MAIN(GamePacketTest)
#include "GamePacketTest.moc"
