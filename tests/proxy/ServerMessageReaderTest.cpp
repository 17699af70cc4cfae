/*
 * Checks that ReadServerMessages splits the bytes after a server datagram's header into whole
 * messages, each given as a span with its start, length and opcode, and that ReadPrint takes the
 * level and text out of a print span. Each datagram is built by putting the fixed header before a
 * payload, and the local read helper turns the spans back into their bytes for direct comparison.
 * Recorded sessions and demos must read to their exact end, messages whose length depends on their
 * contents must end exactly where the next one starts, and payloads the game would refuse must
 * make the reader return false. zeroCut shows what a reader that splits at zero bytes would find,
 * for contrast with the real reader.
 */
#include "proxy/ServerMessageReader.h"

#include "CaptureRecords.h"
#include "DemoBlocks.h"
#include "GameMessages.h"

#include <QTest>

namespace {

// The explicit length of 8 keeps the embedded zero bytes, at which the char pointer constructor
// alone would stop.
const QByteArray kHeader("\x21\x00\x00\x80\x20\x00\x00\x00", 8);

// Writes each value as two bytes, low byte first; negative values wrap, so -1 gives ff ff and -200
// gives 38 ff.
QByteArray shorts(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values)
        bytes += char(value & 0xff) + QByteArray(1, char((value >> 8) & 0xff));
    return bytes;
}

// The messages found, as bytes.
QList<QByteArray> read(const QByteArray& datagram, bool* ok = nullptr) {
    // ok receives the reader's result, and found holds whatever spans the reader left, so callers
    // that test refusal look only at ok.
    MessageSpans spans;
    const bool whole = ReadServerMessages(datagram, spans);
    if (ok)
        *ok = whole;
    QList<QByteArray> found;
    for (const MessageSpan& span : spans)
        found.append(datagram.sliced(span.start, span.length));
    return found;
}

// Pieces that a cut at zero bytes would give: what a reader that does not know the layouts
// sees.
QList<QByteArray> zeroCut(const QByteArray& payload) {
    // Each piece ends with, and includes, its zero byte; bytes after the last zero byte are
    // dropped, so "ab\0c\0d" gives "ab\0" and "c\0".
    QList<QByteArray> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        if (payload[i] == '\0') {
            pieces.append(payload.sliced(start, i + 1 - start));
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace

// QTest runs each private slot as a test, and a slot named with _data first supplies the rows its
// namesake fetches with QFETCH.
class ServerMessageReaderTest : public QObject {
    Q_OBJECT

  private slots:
    // Every datagram of real games reads to its end as whole messages that lie end to end.
    void realStreams_data() {
        QTest::addColumn<QList<QByteArray>>("datagrams");
        // least is a minimum number of datagrams, so that a capture or demo that loads short or
        // empty fails instead of passing with nothing checked.
        QTest::addColumn<int>("least");
        QList<QByteArray> session;
        // Connectionless datagrams are left out; only the rest go to the reader.
        for (const QByteArray& datagram : CaptureDatagrams(false))
            if (!IsConnectionless(datagram))
                session.append(datagram);
        QTest::newRow("recorded session") << session << 1100;
        const std::pair<const char*, int> demos[] = {{"libq2_test.dm2", 29},
                                                     {"libq2_testduel.dm2", 3204}};
        for (const auto& [demo, blockCount] : demos) {
            QList<QByteArray> blocks;
            // Each demo block is made into a datagram by ServerDatagram so that it reads like a
            // captured one.
            for (const QByteArray& block : LoadDemoBlocks(QString::fromLatin1(demo)))
                blocks.append(ServerDatagram(block));
            QTest::newRow(demo) << blocks << blockCount;
        }
    }
    void realStreams() {
        QFETCH(QList<QByteArray>, datagrams);
        QFETCH(int, least);
        QVERIFY(datagrams.size() >= least);
        QSet<quint8> seen;
        for (const QByteArray& datagram : datagrams) {
            MessageSpans spans;
            QVERIFY2(ReadServerMessages(datagram, spans), datagram.toHex().constData());
            // Spans must start right after the header, follow each other with no gap or overlap,
            // carry the opcode found at their first byte, and end at the datagram's last byte.
            qsizetype at = kServerHeaderSize;
            for (const MessageSpan& span : spans) {
                QCOMPARE(span.start, at);
                QCOMPARE(span.opcode, quint8(datagram[at]));
                at += span.length;
                seen.insert(span.opcode);
            }
            QCOMPARE(at, datagram.size());
        }
        // Requiring both frames and prints shows that the streams held the messages that matter,
        // not just trivial ones.
        QVERIFY(seen.contains(svc_frame));
        QVERIFY(seen.contains(svc_print));
    }

    // The session's entity baselines hold bytes that, cut at zero bytes, start with the print
    // code: the reader finds baselines there and no print.
    void baselinesAreNoPrint() {
        const QList<CaptureRecord> records = LoadCapture(QStringLiteral("backup-session.dgrams"));
        QVERIFY(records.size() >= 30);
        // The 30th record is a server datagram holding entity baselines.
        const QByteArray datagram = records[29].datagram;
        QVERIFY(!records[29].fromClient);
        bool looksLikePrint = false;
        // A piece longer than 3 bytes that starts with the print code is what a zero-cut reader
        // would take for a print; finding one shows the datagram really tests the trap.
        for (const QByteArray& piece : zeroCut(datagram.sliced(kServerHeaderSize)))
            looksLikePrint |= piece.size() > 3 && piece[0] == char(svc_print);
        QVERIFY(looksLikePrint);
        MessageSpans spans;
        QVERIFY(ReadServerMessages(datagram, spans));
        int baselines = 0;
        for (const MessageSpan& span : spans) {
            // The real reader sees no print at all and finds more than ten baselines in the same
            // bytes.
            QVERIFY(span.opcode != svc_print);
            baselines += span.opcode == svc_spawnbaseline;
        }
        QVERIFY(baselines > 10);
    }

    void printTextAndLevel_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("text");
        // The level byte is itself a zero byte, so a reader cutting at zero bytes would end the
        // message right there.
        QTest::newRow("level 0, whose level byte is a zero byte")
            << message(svc_print, QByteArray(1, '\0') + "ann entered\n") << 0
            << QByteArray("ann entered\n");
        QTest::newRow("chat") << message(svc_print, "\x03"
                                                    "bob: hi\n")
                              << 3 << QByteArray("bob: hi\n");
        QTest::newRow("empty text") << message(svc_print, "\x02") << 2 << QByteArray();
    }
    void printTextAndLevel() {
        QFETCH(QByteArray, message);
        QFETCH(int, level);
        QFETCH(QByteArray, text);
        // Putting the print between two nops makes it the middle span, so ReadPrint must work from
        // the span's start rather than from the payload's first byte.
        const QByteArray datagram = kHeader + char(svc_nop) + message + char(svc_nop);
        MessageSpans spans;
        QVERIFY(ReadServerMessages(datagram, spans));
        QCOMPARE(spans.size(), 3);
        const PrintMessage print = ReadPrint(datagram, spans[1]);
        QCOMPARE(int(print.level), level);
        QCOMPARE(print.text.toByteArray(), text);
    }

    // Messages whose length depends on their contents; each is followed by a print, which is
    // found only when the message before it was read to its exact end.
    void layouts_data() {
        // Each row is a single message whose byte layout is spelled out; the bytes are given as
        // the game would send them.
        QTest::addColumn<QByteArray>("message");
        // Three shorts, six bytes, used wherever a row needs a position.
        const QByteArray pos = shorts({100, -200, 300});
        QTest::newRow("steam, instant")
            << "\x03\x28" + shorts({-1}) + "\x05" + pos + "\x02\x07" + shorts({40});
        QTest::newRow("steam, lasting") << "\x03\x28" + shorts({7}) + "\x05" + pos + "\x02\x07" +
                                               shorts({40}) + shorts({1000, 0});
        QTest::newRow("grapple cable") << "\x03\x18" + shorts({5}) + pos + pos + pos;
        QTest::newRow("lightning") << "\x03\x21" + shorts({5, 6}) + pos + pos;
        QTest::newRow("force wall") << "\x03\x25" + pos + pos + "\x0f";
        QTest::newRow("sound, every field") << "\x09\x1f\x02\xff\x40\x10" + shorts({0x123}) + pos;
        QTest::newRow("sound, no field") << QByteArray("\x09\x00\x02", 3);
        QTest::newRow("download, file missing") << "\x10" + shorts({-1}) + QByteArray(1, '\0');
        QTest::newRow("download, three bytes")
            << "\x10" + shorts({3}) + QByteArray("\x32\x0a\x00\x0a", 4);
        QTest::newRow("muzzle flash") << "\x01" + shorts({3}) + "\x01";
        // 512 bytes follow the opcode here, while the refused row with only 100 is cut short, so
        // the reader must count the bytes rather than stop at any byte value.
        QTest::newRow("inventory") << char(svc_inventory) + QByteArray(512, '\x0a');
        QTest::newRow("layout") << message(svc_layout, "xv 0 yv 0 string \"hi\"");
        QTest::newRow("server data") << "\x0c" + shorts({34, 0}) + shorts({77, 0}) +
                                            QByteArray(1, '\1') + "baseq2" + QByteArray(1, '\0') +
                                            shorts({1}) + "The Backup" + QByteArray(1, '\0');
        // Every field an entity can carry: bits in four bytes, a 16-bit number, 32-bit skin,
        // effects and render effects.
        QTest::newRow("baseline, every field")
            << "\x0e\xbf\xdf\xff\x0f" + shorts({600}) + "\x01\x02\x03\x04\x05" + shorts({6}) +
                   QByteArray(12, '\x0a') + pos.first(6) + "\x01\x02\x03" + pos + "\x09\x0a" +
                   shorts({11});
        QTest::newRow("frame with entities")
            << "\x14" + shorts({9, 0, 8, 0}) + QByteArray("\x00\x02\xff\xff", 4) + "\x11" +
                   shorts({0x1002}) + pos + "\x0a" + shorts({2, 0, 90}) + "\x12" + "\x03\x05" +
                   shorts({1, 2}) + "\x40\x06" + QByteArray(2, '\0');
        QTest::newRow("frame without area bits") << frameMessage(12, 11);
        // A server with more than 1,024 entities sends numbers up to 32,767.
        QTest::newRow("frame with entity 1,500")
            << "\x14" + shorts({9, 0, 8, 0}) + QByteArray(2, '\0') + "\x11" + shorts({0, 0, 0}) +
                   "\x12" + "\x80\x01" + shorts({1500}) + "\x80\x01" + shorts({32767}) +
                   QByteArray(2, '\0');
        // The game reads a baseline out of its range into a scratch entity.
        QTest::newRow("baseline 1,024") << QByteArray("\x0e\x80\x01\x00\x04", 5);
        QTest::newRow("baseline -2") << QByteArray("\x0e\x80\x01\xfe\xff", 5);
        // A negative entity and channel: the game takes no sound, and reads no position.
        QTest::newRow("sound with a negative channel") << QByteArray("\x09\x0c\x01\xff\xff", 5);
        QTest::newRow("sound with channel 32,767 and a position")
            << QByteArray("\x09\x0c\x01\xff\x7f", 5) + QByteArray(6, '\x01');
    }
    void layouts() {
        QFETCH(QByteArray, message);
        // The :: prefix is needed because the fetched local variable named message hides the
        // helper function of the same name.
        const QByteArray chat = ::message(svc_print, "\x03"
                                                     "a: b\n");
        bool ok = false;
        const QList<QByteArray> found = read(kHeader + message + chat, &ok);
        QVERIFY(ok);
        // Finding exactly the message and then the chat fails if the reader stopped before or
        // after the message's true end.
        QCOMPARE(found, (QList<QByteArray>{message, chat}));
    }

    // What the game would refuse does not read: the datagram is then not to be touched.
    void refused_data() {
        // Each payload follows the header on its own, and ReadServerMessages must return false for
        // every one.
        QTest::addColumn<QByteArray>("payload");
        const QByteArray pos(6, '\x01');
        QTest::newRow("code 0") << QByteArray(1, '\0');
        QTest::newRow("code past the protocol") << QByteArray("\x15");
        QTest::newRow("player info out of place") << QByteArray("\x11\x00\x00\x00\x00\x00\x00", 7);
        QTest::newRow("string without zero byte") << QByteArray("\x0b"
                                                                "echo hi");
        QTest::newRow("print ends after its level") << QByteArray("\x0a\x03");
        QTest::newRow("inventory cut short") << char(svc_inventory) + QByteArray(100, '\1');
        QTest::newRow("temp entity type the game refuses") << "\x03\x1f" + pos + pos;
        QTest::newRow("temp entity type past the table") << "\x03\x38" + pos + "\x01";
        QTest::newRow("download of negative size") << QByteArray("\x10\xfe\xff\x00", 4);
        QTest::newRow("download past the end") << QByteArray("\x10\x10\x00\x32\x01\x02", 6);
        QTest::newRow("frame without player info") << frameMessage().first(11) + "\x12";
        QTest::newRow("frame without its entities' end") << frameMessage().chopped(2);
        // The game reads a frame's entity numbers without their sign.
        QTest::newRow("negative entity number in a frame")
            << "\x14" + shorts({9, 0, 8, 0}) + QByteArray(2, '\0') + "\x11" + shorts({0, 0, 0}) +
                   "\x12" + "\x80\x01" + shorts({-2}) + QByteArray(2, '\0');
        QTest::newRow("a good message, then a stray byte") << QByteArray("\x06\x00", 2);
    }
    void refused() {
        QFETCH(QByteArray, payload);
        bool ok = true;
        // ok starts true, so the check proves that read wrote false into it.
        read(kHeader + payload, &ok);
        QVERIFY(!ok);
    }

    void headerOnlyHasNoMessages() {
        bool ok = false;
        // A header with nothing after it holds no messages and still reads as whole.
        QVERIFY(read(kHeader, &ok).isEmpty());
        QVERIFY(ok);
        // One byte short of the header is refused.
        read(kHeader.first(7), &ok);
        QVERIFY(!ok);
    }
};

// Builds a main that runs the tests without creating any application object.
QTEST_APPLESS_MAIN(ServerMessageReaderTest)
#include "ServerMessageReaderTest.moc"
