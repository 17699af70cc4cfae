#include "proxy/GamePacket.h"

#include "DemoBlocks.h"

#include <QTest>

using Spans = PieceSpans;

Q_DECLARE_METATYPE(Spans)

namespace {

const QByteArray kClientHeader("\x11\x00\x00\x80\x07\x00\x00\x80\xd2\x04", 10);
const QByteArray kServerHeader("\x23\x01\x00\x80\x45\x00\x00\x80", 8);

// The kept pieces as Rebuild takes them: every piece of the datagram but the dropped ones.
QList<QByteArray> keptPieces(const QByteArray& datagram, int headerSize, const Spans& dropped) {
    QList<QByteArray> kept;
    qsizetype at = headerSize;
    for (const QByteArray& piece : SplitPayload(datagram, headerSize)) {
        const bool isDropped = std::any_of(dropped.begin(), dropped.end(),
                                           [at](const PieceSpan& s) { return s.start == at; });
        if (!isDropped)
            kept.append(QByteArray(piece.constData(), piece.size()));
        at += piece.size();
    }
    return kept;
}

} // namespace

// The filters find the pieces in place (FindPieces) and rebuild with RebuildWithout; they must
// give exactly what SplitPayload and Rebuild give, including the rules for a datagram left empty.
class RebuildWithoutTest : public QObject {
    Q_OBJECT

  private slots:
    void findPieces_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QByteArray ramp;
        for (int i = 0; i < 100; ++i)
            ramp += char(i % 13 == 0 ? 0 : i);
        QTest::newRow("shorter than the header") << QByteArray(5, 'x') << 8;
        QTest::newRow("header only") << QByteArray(8, 'x') << 8;
        QTest::newRow("no zero byte") << QByteArray(8, 'x') + QByteArray(40, 'y') << 8;
        QTest::newRow("all zero bytes") << QByteArray(8, 'x') + QByteArray(40, '\0') << 8;
        // Zero bytes on each side of every 16-byte block boundary after the header.
        for (int at : {8, 9, 22, 23, 24, 25, 39, 40, 41})
            QTest::newRow(qPrintable(QStringLiteral("zero at %1").arg(at)))
                << QByteArray(at, 'x') + '\0' + QByteArray(60 - at, 'y') << 8;
        QTest::newRow("client header, mixed") << QByteArray(10, '\0') + ramp << 10;
        QTest::newRow("full size") << QByteArray(8, '\x01') + ramp.repeated(14) << 8;
    }

    void findPieces() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        PieceSpans spans;
        FindPieces(datagram, headerSize, spans);
        QList<QByteArray> found;
        for (const PieceSpan& span : spans)
            found.append(datagram.sliced(span.start, span.length));
        QCOMPARE(found, SplitPayload(datagram, headerSize));
    }

    void sameAsRebuild_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<Spans>("dropped");
        const QByteArray say = QByteArray("\x04say_team m: hi", 15) + '\0';
        const QByteArray move("\x02\x10\x00\x20\x00", 5);
        QTest::newRow("client, nothing dropped") << kClientHeader + say + move << 10 << Spans{};
        QTest::newRow("client, command dropped")
            << kClientHeader + say + move << 10 << Spans{{10, say.size()}};
        QTest::newRow("client, only piece dropped: clc_nop")
            << kClientHeader + say << 10 << Spans{{10, say.size()}};
        QTest::newRow("client, two of three dropped")
            << kClientHeader + say + say + move << 10
            << Spans{{10, say.size()}, {10 + say.size(), say.size()}};
        QTest::newRow("client, last piece without zero dropped")
            << kClientHeader + move + "\x04p: post" << 10 << Spans{{10 + 3, 2}, {15, 8}};
        const QByteArray print = QByteArray("\x0a\x03"
                                            "bob: hi\n",
                                            10) +
                                 '\0';
        const QByteArray frame("\x14\x05\x00\x00", 4);
        QTest::newRow("server, nothing dropped") << kServerHeader + frame + print << 8 << Spans{};
        QTest::newRow("server, print dropped")
            << kServerHeader + frame + print << 8 << Spans{{8 + 4, print.size()}};
        QTest::newRow("server, only piece dropped: header alone")
            << kServerHeader + print << 8 << Spans{{8, print.size()}};
        QTest::newRow("server, header only") << kServerHeader << 8 << Spans{};
    }

    void sameAsRebuild() {
        QFETCH(QByteArray, datagram);
        QFETCH(int, headerSize);
        QFETCH(Spans, dropped);
        QCOMPARE(RebuildWithout(datagram, headerSize, dropped),
                 Rebuild(datagram, headerSize, keptPieces(datagram, headerSize, dropped)));
    }

    // Every piece of recorded game datagrams dropped in turn.
    void sameAsRebuildOnDemo() {
        const QList<QByteArray> blocks = LoadDemoBlocks(QStringLiteral("libq2_test.dm2"));
        QVERIFY(!blocks.isEmpty());
        for (const QByteArray& block : blocks.first(8)) {
            const QByteArray datagram = ServerDatagram(block);
            qsizetype at = kServerHeaderSize;
            for (const QByteArray& piece : SplitPayload(datagram, kServerHeaderSize)) {
                const Spans dropped{{at, piece.size()}};
                QCOMPARE(RebuildWithout(datagram, kServerHeaderSize, dropped),
                         Rebuild(datagram, kServerHeaderSize,
                                 keptPieces(datagram, kServerHeaderSize, dropped)));
                at += piece.size();
            }
        }
    }
};

QTEST_APPLESS_MAIN(RebuildWithoutTest)
#include "RebuildWithoutTest.moc"
