/*
 * Checks DdeFrame's encoding into the length-prefixed wire form and DdeFrameReader's incremental
 * parsing. Bytes are given to feed in any pieces. Each call to next returns Frame, NeedMore or
 * Failed, and error() then tells why. Once failed, a reader stays failed. Encoding refuses frames
 * longer than DdeMaxFrameLength or with items too long, and text() cuts a data block at its first
 * zero byte.
 */
#include "platform/DdeFrameReader.h"
#include "platform/DdeFrame.h"

#include <QtTest>

// Declaring the metatypes lets QTest data columns carry DdeFrame and DdeFrameReader::Error values.
Q_DECLARE_METATYPE(DdeFrame)
Q_DECLARE_METATYPE(DdeFrameReader::Error)

namespace {

// Compares the six fields one by one: type, topic, format, item, data and status.
bool sameFrame(const DdeFrame& a, const DdeFrame& b) {
    return a.type == b.type && a.topic == b.topic && a.format == b.format && a.item == b.item &&
           a.data == b.data && a.status == b.status;
}

// Four bytes, lowest first: a length of 7 gives 07 00 00 00, which is how the connect row below
// begins.
QByteArray lengthPrefix(quint32 length) {
    QByteArray out;
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((length >> shift) & 0xff));
    return out;
}

} // namespace

class DdeFrameReaderTest : public QObject {
    Q_OBJECT

  private slots:
    void encodesTheWireForm_data();
    void encodesTheWireForm();
    void readsWhatItEncodes_data();
    void readsWhatItEncodes();
    void brokenStreams_data();
    void brokenStreams();
    void frameSplitAnywhereIsReassembled();
    void errorIsFinal();
    void largestFrameFits();
    void encodeRefusesWhatDoesNotFit();
    void textStopsAtFirstZero_data();
    void textStopsAtFirstZero();
};

// The hex strings may contain spaces, which QByteArray::fromHex skips. Both sides are turned back
// into lowercase hex, so a mismatch prints readably.
void DdeFrameReaderTest::encodesTheWireForm_data() {
    QTest::addColumn<DdeFrame>("frame");
    QTest::addColumn<QByteArray>("hex");
    // The CONNECT, POKE and ACK rows are the example of docs/ipc.md.
    QTest::newRow("connect") << DdeFrame::connect("vxchat") << QByteArray("0700000001767863686174");
    QTest::newRow("poke") << DdeFrame::poke(1, "foo", "hello")
                          << QByteArray("0c0000000201000366 6f6f68656c6c6f");
    QTest::newRow("ack processed") << DdeFrame::ack(0x8000) << QByteArray("03000000040080");
    QTest::newRow("ack not processed") << DdeFrame::ack(0) << QByteArray("03000000040000");
    QTest::newRow("request") << DdeFrame::request(1, "foo") << QByteArray("0700000003010003666f6f");
    QTest::newRow("data") << DdeFrame::dataReply(0x0201, "vx", QByteArray("a\0", 2))
                          << QByteArray("0800000005010202767861 00");
    QTest::newRow("nodata") << DdeFrame::noData() << QByteArray("0100000006");
    // With an empty topic, the length counts only the type byte, so it is 1.
    QTest::newRow("empty topic") << DdeFrame::connect({}) << QByteArray("0100000001");
    QTest::newRow("empty item and data")
        << DdeFrame::poke(1, {}, {}) << QByteArray("04000000020100 00");
}

void DdeFrameReaderTest::encodesTheWireForm() {
    QFETCH(DdeFrame, frame);
    QFETCH(QByteArray, hex);
    QCOMPARE(frame.encode().toHex(), QByteArray::fromHex(hex).toHex());
}

void DdeFrameReaderTest::readsWhatItEncodes_data() {
    QTest::addColumn<DdeFrame>("frame");
    QTest::newRow("connect") << DdeFrame::connect("TeamCmd");
    QTest::newRow("poke with zero bytes") << DdeFrame::poke(1, "foo", QByteArray("\x81hi\0\0x", 6));
    QTest::newRow("poke, other format") << DdeFrame::poke(0xbeef, "i", "d");
    QTest::newRow("request") << DdeFrame::request(1, QByteArray(255, 'i'));
    QTest::newRow("ack") << DdeFrame::ack(0x8000);
    QTest::newRow("data") << DdeFrame::dataReply(1, "vx", QByteArray(50, '\0'));
    QTest::newRow("nodata") << DdeFrame::noData();
}

// After one frame the reader must want more and hold no bytes: encode writes nothing past the
// frame, and next consumes the whole frame.
void DdeFrameReaderTest::readsWhatItEncodes() {
    QFETCH(DdeFrame, frame);
    DdeFrameReader reader;
    reader.feed(frame.encode());
    DdeFrame read;
    QCOMPARE(reader.next(read), DdeFrameReader::Result::Frame);
    QVERIFY(sameFrame(read, frame));
    QCOMPARE(reader.next(read), DdeFrameReader::Result::NeedMore);
    QCOMPARE(reader.buffered(), 0);
}

void DdeFrameReaderTest::brokenStreams_data() {
    QTest::addColumn<QByteArray>("bytes");
    // framesBefore counts the valid frames that must be read before the failure, so an error in a
    // later frame does not affect the earlier ones.
    QTest::addColumn<int>("framesBefore");
    QTest::addColumn<DdeFrameReader::Error>("error");
    using E = DdeFrameReader::Error;
    const QByteArray connect = DdeFrame::connect("vx").encode();
    // Judged from the length alone: the rest of the frame is never waited for.
    QTest::newRow("length 65537") << QByteArray::fromHex("01000100") << 0 << E::Oversize;
    // Only one byte follows the length, yet the reader must fail at once, without waiting for the
    // rest.
    QTest::newRow("length 2^32-1") << QByteArray::fromHex("ffffffff02") << 0 << E::Oversize;
    QTest::newRow("length 0") << QByteArray::fromHex("00000000") << 0 << E::Empty;
    QTest::newRow("type 0") << QByteArray::fromHex("0100000000") << 0 << E::UnknownType;
    QTest::newRow("type 7") << QByteArray::fromHex("0100000007") << 0 << E::UnknownType;
    QTest::newRow("type 255 after a frame")
        << connect + QByteArray::fromHex("03000000ff0000") << 1 << E::UnknownType;
    QTest::newRow("poke without item length")
        << QByteArray::fromHex("030000000201 00") << 0 << E::BadFields;
    QTest::newRow("poke item past the end")
        << QByteArray::fromHex("06000000020100 05 6161") << 0 << E::BadFields;
    QTest::newRow("request with a byte after the item")
        << QByteArray::fromHex("05000000030100 00 00") << 0 << E::BadFields;
    QTest::newRow("data item past the end")
        << QByteArray::fromHex("05000000050100 02 61") << 0 << E::BadFields;
    QTest::newRow("ack of one byte") << QByteArray::fromHex("020000000400") << 0 << E::BadFields;
    QTest::newRow("ack of three bytes")
        << QByteArray::fromHex("0400000004008000") << 0 << E::BadFields;
    QTest::newRow("nodata with a byte") << QByteArray::fromHex("020000000600") << 0 << E::BadFields;
}

void DdeFrameReaderTest::brokenStreams() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, framesBefore);
    QFETCH(DdeFrameReader::Error, error);
    DdeFrameReader reader;
    reader.feed(bytes);
    DdeFrame frame;
    for (int i = 0; i < framesBefore; ++i)
        QCOMPARE(reader.next(frame), DdeFrameReader::Result::Frame);
    QCOMPARE(reader.next(frame), DdeFrameReader::Result::Failed);
    QCOMPARE(reader.error(), error);
}

// The stream is fed one byte at a time, and every complete frame is taken out after each byte. A
// frame that is still partial must leave the error at None, and the 300-byte poke spans hundreds
// of feeds.
void DdeFrameReaderTest::frameSplitAnywhereIsReassembled() {
    const QList<DdeFrame> frames = {DdeFrame::connect("talk"),
                                    DdeFrame::poke(1, "foo", QByteArray(300, 'x')),
                                    DdeFrame::request(1, "foo"), DdeFrame::noData()};
    QByteArray stream;
    for (const DdeFrame& frame : frames)
        stream += frame.encode();

    DdeFrameReader reader;
    QList<DdeFrame> read;
    for (char byte : stream) {
        reader.feed(QByteArrayView(&byte, 1));
        DdeFrame frame;
        while (reader.next(frame) == DdeFrameReader::Result::Frame)
            read.append(frame);
        QCOMPARE(reader.error(), DdeFrameReader::Error::None);
    }
    QCOMPARE(read.size(), frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i)
        QVERIFY2(sameFrame(read[i], frames[i]), qPrintable(QString::number(i)));
}

// After a failure, even a valid noData frame is refused, and error() still reports the first
// cause.
void DdeFrameReaderTest::errorIsFinal() {
    DdeFrameReader reader;
    reader.feed(QByteArray::fromHex("0100000009"));
    DdeFrame frame;
    QCOMPARE(reader.next(frame), DdeFrameReader::Result::Failed);
    reader.feed(DdeFrame::noData().encode());
    QCOMPARE(reader.next(frame), DdeFrameReader::Result::Failed);
    QCOMPARE(reader.error(), DdeFrameReader::Error::UnknownType);
}

void DdeFrameReaderTest::largestFrameFits() {
    // Type, format, item length, a 3-byte item: 7 bytes before the data block.
    const QByteArray data(DdeMaxFrameLength - 7, 'd');
    const QByteArray bytes = DdeFrame::poke(1, "foo", data).encode();
    QCOMPARE(bytes.left(4), lengthPrefix(quint32(DdeMaxFrameLength)));
    DdeFrameReader reader;
    reader.feed(bytes);
    DdeFrame frame;
    QCOMPARE(reader.next(frame), DdeFrameReader::Result::Frame);
    QCOMPARE(frame.data.size(), data.size());
}

void DdeFrameReaderTest::encodeRefusesWhatDoesNotFit() {
    // An empty result means refused. Data of DdeMaxFrameLength - 6 is one byte over the limit. A
    // 256-byte item does not fit, while 255 did in the request row above. A connect frame is the
    // type byte plus the topic, so a topic of DdeMaxFrameLength - 1 fits and one a byte longer
    // does not.
    QVERIFY(DdeFrame::poke(1, "foo", QByteArray(DdeMaxFrameLength - 6, 'd')).encode().isEmpty());
    QVERIFY(DdeFrame::poke(1, QByteArray(256, 'i'), "d").encode().isEmpty());
    QVERIFY(DdeFrame::request(1, QByteArray(256, 'i')).encode().isEmpty());
    QVERIFY(DdeFrame::connect(QByteArray(DdeMaxFrameLength, 't')).encode().isEmpty());
    QVERIFY(!DdeFrame::connect(QByteArray(DdeMaxFrameLength - 1, 't')).encode().isEmpty());
}

void DdeFrameReaderTest::textStopsAtFirstZero_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("text");
    // text() keeps what comes before the first zero byte, or the whole block if it has none, and
    // leaves bytes above 0x7f unchanged.
    QTest::newRow("terminated and padded") << QByteArray("hi\0junk\0", 8) << QByteArray("hi");
    QTest::newRow("no terminator") << QByteArray("whole") << QByteArray("whole");
    QTest::newRow("leading zero") << QByteArray("\0hi", 3) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("high bytes kept") << QByteArray("\x80\xff\0", 3) << QByteArray("\x80\xff");
}

void DdeFrameReaderTest::textStopsAtFirstZero() {
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, text);
    QCOMPARE(DdeFrame::text(block), text);
}

// No QCoreApplication is made: frame encoding and reading need no event loop.
QTEST_APPLESS_MAIN(DdeFrameReaderTest)
#include "DdeFrameReaderTest.moc"
