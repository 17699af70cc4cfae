#include "proxy/InjectionQueue.h"
#include "proxy/GamePacket.h"

#include "GameMessages.h"

#include <QTest>

using Messages = QList<QByteArray>;

namespace {

const QByteArray kHeader("\x05\x00\x00\x80\x04\x00\x00\x00", 8);

// The messages of a datagram's payload, in the order the game processes them.
Messages messagesOf(const QByteArray& datagram, qsizetype payloadStart, qsizetype payloadEnd) {
    return SplitMessages(datagram.sliced(payloadStart, payloadEnd - payloadStart));
}

// A server datagram of the given size: header, then filler standing for the game's own messages.
QByteArray serverDatagram(qsizetype size) {
    return kHeader + QByteArray(size - kHeader.size(), '\x14');
}

// Delivers into datagrams of the given sizes, in turn, until the queue is empty, checking that
// each datagram stays under the game's limit, keeps its own bytes behind the injected ones and
// takes at least one message. Returns the messages in the order the game processes them.
Messages deliverAll(InjectionQueue& queue, const QList<qsizetype>& sizes) {
    Messages processed;
    for (int round = 0; !queue.isEmpty(); ++round) {
        const QByteArray received = serverDatagram(sizes[round % sizes.size()]);
        QByteArray datagram = received;
        queue.DeliverInto(datagram);
        const qsizetype injected = datagram.size() - received.size();
        if (datagram.size() >= kMaxGameDatagramSize || injected == 0 ||
            !datagram.startsWith(kHeader) || !datagram.endsWith(received.sliced(8)))
            return {};
        processed += messagesOf(datagram, 8, 8 + injected);
    }
    return processed;
}

} // namespace

class InjectionQueueTest : public QObject {
    Q_OBJECT

  private slots:
    void itemShape_data() {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // A console command ends at a newline: without one the next text would join it.
        QTest::newRow("console command gets its newline")
            << int(svc_stufftext) << QByteArray("echo hi") << message(svc_stufftext, "echo hi\n");
        QTest::newRow("console command with its newline")
            << int(svc_stufftext) << QByteArray("echo hi\n") << message(svc_stufftext, "echo hi\n");
        QTest::newRow("console command cut at its zero byte")
            << int(svc_stufftext) << QByteArray("echo hi\x00quit", 12)
            << message(svc_stufftext, "echo hi\n");
        QTest::newRow("print with level byte") << int(svc_print) << QByteArray("\x03-Bob- hi\n")
                                               << message(svc_print, "\x03-Bob- hi\n");
        QTest::newRow("level 0 print") << int(svc_print) << QByteArray("\x00hi\n", 4)
                                       << message(svc_print, QByteArray("\x00hi\n", 4));
        QTest::newRow("empty print text")
            << int(svc_print) << QByteArray("\x02") << message(svc_print, "\x02");
        // Bytes after a zero would reach the game as messages of their own.
        QTest::newRow("text cut at its zero byte")
            << int(svc_print) << QByteArray("\x03hi\x00\x0bquit", 8)
            << message(svc_print, "\x03hi");
    }
    void itemShape() {
        QFETCH(int, opcode);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        InjectionQueue queue;
        queue.QueueToClient(quint8(opcode), text);
        QCOMPARE(queue.size(), 1);
        QByteArray datagram = kHeader + "\x14tail";
        queue.DeliverInto(datagram);
        QCOMPARE(datagram, kHeader + expected + "\x14tail");
        QVERIFY(queue.isEmpty());
    }

    void newestFirst() {
        InjectionQueue queue;
        queue.QueueToClient(svc_print, "\x03"
                                       "A\n");
        queue.QueueToClient(svc_print, "\x03"
                                       "B\n");
        queue.QueueToClient(svc_stufftext, "play x.wav");
        QByteArray datagram = serverDatagram(100);
        queue.DeliverInto(datagram);
        const QByteArray expected = kHeader + message(svc_stufftext, "play x.wav\n") +
                                    message(svc_print, "\x03"
                                                       "B\n") +
                                    message(svc_print, "\x03"
                                                       "A\n") +
                                    serverDatagram(100).sliced(8);
        QCOMPARE(datagram, expected);
    }

    void clearEmpties() {
        InjectionQueue queue;
        queue.QueueToClient(svc_stufftext, "echo before launch");
        queue.clear();
        QVERIFY(queue.isEmpty());
        QByteArray datagram = serverDatagram(50);
        queue.DeliverInto(datagram);
        QCOMPARE(datagram, serverDatagram(50));
    }

    // The game drops datagrams of 1400 bytes or more, so delivery stops just below.
    void limit_data() {
        QTest::addColumn<int>("datagramSize");
        QTest::addColumn<int>("delivered");
        // Two items of 500 bytes each.
        QTest::newRow("both fit: 1399") << 399 << 2;
        QTest::newRow("second would make 1400") << 400 << 1;
        QTest::newRow("first would make 1400") << 900 << 0;
        QTest::newRow("first makes 1399") << 899 << 1;
    }
    void limit() {
        QFETCH(int, datagramSize);
        QFETCH(int, delivered);
        InjectionQueue queue;
        queue.QueueToClient(svc_print, "\x02" + QByteArray(497, 'a'));
        queue.QueueToClient(svc_print, "\x02" + QByteArray(497, 'b'));
        QByteArray datagram = serverDatagram(datagramSize);
        queue.DeliverInto(datagram);
        QCOMPARE(datagram.size(), datagramSize + 500 * delivered);
        QCOMPARE(queue.size(), 2 - delivered);
        QVERIFY(datagram.size() < kMaxGameDatagramSize);
    }

    // A long backlog crosses several datagrams; the game still processes every message exactly
    // once, newest first, as if all had gone into one datagram.
    void backlogAcrossDatagrams_data() {
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::newRow("smallest datagrams") << QList<qsizetype>{8};
        QTest::newRow("largest eligible") << QList<qsizetype>{kInjectionLengthLimit - 1};
        QTest::newRow("mixed") << QList<qsizetype>{40, 419, 8, 250, 333};
    }
    void backlogAcrossDatagrams() {
        QFETCH(QList<qsizetype>, sizes);
        InjectionQueue queue;
        Messages queued;
        for (int i = 0; i < 300; ++i) {
            const QByteArray text = "\x03" + QByteArray::number(i) + ": " +
                                    QByteArray(i * 37 % 400, char('a' + i % 26)) + "\n";
            queue.QueueToClient(svc_print, text);
            queued.append(message(svc_print, text));
        }
        Messages expected(queued.crbegin(), queued.crend());
        QCOMPARE(deliverAll(queue, sizes), expected);
    }

    // Lines queued while an older backlog is still waiting are processed after that backlog, as
    // they would be if the backlog had gone out in one datagram.
    void queuedDuringBacklog() {
        InjectionQueue queue;
        Messages first;
        for (int i = 0; i < 6; ++i) {
            const QByteArray text = "\x03"
                                    "first " +
                                    QByteArray::number(i) + QByteArray(400, '.');
            queue.QueueToClient(svc_print, text);
            first.prepend(message(svc_print, text));
        }
        QByteArray datagram = serverDatagram(300);
        queue.DeliverInto(datagram);
        Messages processed = messagesOf(datagram, 8, datagram.size() - 292);
        QCOMPARE(processed.size(), 2);

        Messages second;
        for (int i = 0; i < 3; ++i) {
            const QByteArray text = "\x03"
                                    "second " +
                                    QByteArray::number(i) + "\n";
            queue.QueueToClient(svc_print, text);
            second.prepend(message(svc_print, text));
        }
        processed += deliverAll(queue, {300});
        QCOMPARE(processed, first + second);
    }

    // Items are bounded so that every eligible datagram can take one: a long print is split
    // into parts of the same level that the game shows in order on one line.
    void longPrintSplit_data() {
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<int>("parts");
        QTest::newRow("largest single item") << InjectionQueue::kMaxItemSize - 3 << 1;
        QTest::newRow("one byte more") << InjectionQueue::kMaxItemSize - 2 << 2;
        QTest::newRow("several parts") << 5000 << 6;
    }
    void longPrintSplit() {
        QFETCH(int, bodySize);
        QFETCH(int, parts);
        QByteArray body(bodySize, '\0');
        for (int i = 0; i < bodySize; ++i)
            body[i] = char('a' + i % 26);
        InjectionQueue queue;
        queue.QueueToClient(svc_print, "\x01"
                                       "before\n");
        queue.QueueToClient(svc_print, "\x03" + body);
        queue.QueueToClient(svc_print, "\x01"
                                       "after\n");
        QCOMPARE(queue.size(), parts + 2);

        const Messages processed = deliverAll(queue, {kInjectionLengthLimit - 1});
        QCOMPARE(processed.size(), parts + 2);
        QCOMPARE(processed.first(), message(svc_print, "\x01"
                                                       "after\n"));
        QCOMPARE(processed.last(), message(svc_print, "\x01"
                                                      "before\n"));
        QByteArray joined;
        for (const QByteArray& part : processed.sliced(1, parts)) {
            QVERIFY(part.size() <= InjectionQueue::kMaxItemSize);
            QVERIFY(part.startsWith(QByteArray("\x0a\x03")));
            joined += part.sliced(2, part.size() - 3);
        }
        QCOMPARE(joined, body);
    }

    void longCenterPrintCut() {
        InjectionQueue queue;
        queue.QueueToClient(svc_centerprint, QByteArray(3000, 'c'));
        QByteArray datagram = serverDatagram(8);
        queue.DeliverInto(datagram);
        QCOMPARE(datagram, kHeader + message(svc_centerprint,
                                             QByteArray(InjectionQueue::kMaxItemSize - 2, 'c')));
    }

    // A cut command would be another command: one too long with its newline is not queued.
    void longCommandRefused_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("queued");
        const qsizetype longest = InjectionQueue::kMaxItemSize - 2;
        QTest::newRow("longest, newline added") << QByteArray(longest - 1, 'x') << true;
        QTest::newRow("longest, with its newline") << QByteArray(longest - 1, 'x') + '\n' << true;
        QTest::newRow("one byte more") << QByteArray(longest, 'x') << false;
        QTest::newRow("far too long") << "play " + QByteArray(2000, 'x') << false;
    }
    void longCommandRefused() {
        QFETCH(QByteArray, command);
        QFETCH(bool, queued);
        InjectionQueue queue;
        queue.QueueToClient(svc_stufftext, command);
        QCOMPARE(queue.size(), queued ? 1 : 0);
        if (!queued)
            return;
        QByteArray datagram = serverDatagram(8);
        queue.DeliverInto(datagram);
        QVERIFY(datagram.size() < kMaxGameDatagramSize);
        QVERIFY(datagram.endsWith("x\n" + QByteArray(1, '\0')));
    }
};

QTEST_GUILESS_MAIN(InjectionQueueTest)
#include "InjectionQueueTest.moc"
