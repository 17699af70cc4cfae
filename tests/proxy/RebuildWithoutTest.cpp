/*
 * Checks RebuildWithout row by row: each row gives a datagram, its header size, the spans of
 * messages to drop and the bytes expected back. Client rows use a 10-byte header and server rows
 * an 8-byte one. When every message is dropped, a client datagram gets the single byte 0x01 (the
 * row names it clc_nop), while a server datagram shrinks to its header alone.
 */
#include "proxy/GamePacket.h"

#include "GameMessages.h"

#include <QTest>

using Spans = QList<MessageSpan>;

namespace {

// Ten bytes, so every client row passes 10 as headerSize and message offsets start at 10.
const QByteArray kClientHeader("\x01\x00\x00\x80\x02\x00\x00\x80\x34\x12", 10);
const QByteArray kServerHeader("\xf1\x00\x00\x80\xf2\x00\x00\x00", 8);

// Copies the spans in their given order, since the test table stores a QList while RebuildWithout
// takes MessageSpans.
MessageSpans spans(const Spans& list) {
    MessageSpans result;
    for (const MessageSpan& span : list)
        result.append(span);
    return result;
}

} // namespace

// The filters note the few messages they drop and rebuild the datagram around them.
class RebuildWithoutTest : public QObject {
    Q_OBJECT

  private slots:
    void rebuild_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<Spans>("dropped");
        QTest::addColumn<QByteArray>("expected");
        // Fifteen bytes plus the closing zero make 16, so a second say right after the header
        // starts at 26.
        const QByteArray say = QByteArray("\x04say_team m: hi", 15) + '\0';
        const QByteArray move = moveMessage();
        // The opcode is taken from the message's first byte, or 0 for an empty message; length is
        // the whole message.
        const auto at = [](qsizetype start, const QByteArray& message) {
            return MessageSpan{message.isEmpty() ? quint8(0) : quint8(message[0]), start,
                               message.size()};
        };
        QTest::newRow("client, nothing dropped")
            << kClientHeader + say + move << 10 << Spans{} << kClientHeader + say + move;
        QTest::newRow("client, command dropped")
            << kClientHeader + say + move << 10 << Spans{at(10, say)} << kClientHeader + move;
        QTest::newRow("client, only message dropped: clc_nop")
            << kClientHeader + say << 10 << Spans{at(10, say)} << kClientHeader + "\x01";
        QTest::newRow("client, two of three dropped")
            << kClientHeader + say + say + move << 10
            << Spans{at(10, say), at(10 + say.size(), say)} << kClientHeader + move;
        // The last say starts after the header, the first say and move: 10 + 16 + move.size().
        QTest::newRow("client, first and last dropped")
            << kClientHeader + say + move + say << 10
            << Spans{at(10, say), at(10 + say.size() + move.size(), say)} << kClientHeader + move;
        const QByteArray print = message(svc_print, "\x03"
                                                    "bob: hi\n");
        const QByteArray frame = frameMessage();
        QTest::newRow("server, nothing dropped")
            << kServerHeader + frame + print << 8 << Spans{} << kServerHeader + frame + print;
        QTest::newRow("server, print dropped")
            << kServerHeader + frame + print << 8 << Spans{at(8 + frame.size(), print)}
            << kServerHeader + frame;
        QTest::newRow("server, only message dropped: header alone")
            << kServerHeader + print << 8 << Spans{at(8, print)} << kServerHeader;
        QTest::newRow("server, header only") << kServerHeader << 8 << Spans{} << kServerHeader;
    }

    void rebuild() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        QFETCH(Spans, dropped);
        QFETCH(QByteArray, expected);
        QCOMPARE(RebuildWithout(datagram, headerSize, spans(dropped)), expected);
    }
};

// Runs the test without constructing any Qt application object.
QTEST_APPLESS_MAIN(RebuildWithoutTest)
#include "RebuildWithoutTest.moc"
