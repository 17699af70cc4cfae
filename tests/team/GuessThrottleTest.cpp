#include "team/GuessThrottle.h"

#include <QTest>

using Waits = QList<quint32>;

namespace {

constexpr quint32 kHome = 0x0a000005; // 10.0.0.5
constexpr quint32 kOther = 0x0a000006;

} // namespace

class GuessThrottleTest : public QObject {
    Q_OBJECT

  private slots:
    // After n wrong passwords the next hello from that address waits 2^n x 100 ms, at most 30 s.
    void waitGrowsWithEachFailure_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<quint32>("wait");
        QTest::newRow("none") << 0 << 0u;
        QTest::newRow("one") << 1 << 200u;
        QTest::newRow("two") << 2 << 400u;
        QTest::newRow("eight") << 8 << 25600u;
        QTest::newRow("nine reaches the cap") << 9 << 30000u;
        QTest::newRow("a hundred stays at the cap") << 100 << 30000u;
    }
    void waitGrowsWithEachFailure() {
        QFETCH(int, failures);
        QFETCH(quint32, wait);
        GuessThrottle throttle;
        const quint32 start = 0xffffffc0; // the tick count wraps during the failures
        for (int i = 0; i < failures; ++i)
            throttle.RecordFailure(kHome, QStringLiteral("eve"), start + quint32(i));
        const quint32 last = start + quint32(qMax(failures - 1, 0));
        QCOMPARE(throttle.WaitFor(kHome, last), wait);
        QCOMPARE(throttle.WaitFor(kHome, last + wait / 2), wait - wait / 2);
        QCOMPARE(throttle.WaitFor(kHome, last + wait), 0u);
        QCOMPARE(throttle.WaitFor(kOther, last), 0u);
    }

    // Failures older than ten minutes are forgotten: the count starts again.
    void oldFailuresAreForgotten() {
        GuessThrottle throttle;
        for (quint32 i = 0; i < 5; ++i)
            throttle.RecordFailure(kHome, QStringLiteral("eve"), i);
        QCOMPARE(throttle.WaitFor(kHome, 4), 3200u);
        const quint32 later = 4 + GuessThrottle::kMemoryMs + 1;
        QCOMPARE(throttle.WaitFor(kHome, later), 0u);
        throttle.RecordFailure(kHome, QStringLiteral("eve"), later);
        QCOMPARE(throttle.WaitFor(kHome, later), 200u);
    }

    // A guesser with ever new addresses fills the table to its bound and no further; the
    // address whose last failure is oldest makes room, the newest still waits.
    void tableIsBounded() {
        GuessThrottle throttle;
        const qsizetype extra = 500;
        quint32 tick = 0;
        for (quint32 a = 1; a <= quint32(GuessThrottle::kMaxAddresses + extra); ++a)
            throttle.RecordFailure(0x7f000000 + a, QStringLiteral("eve"), tick++);
        QCOMPARE(throttle.Addresses(), GuessThrottle::kMaxAddresses);
        QCOMPARE(throttle.WaitFor(0x7f000001, tick), 0u);
        QVERIFY(throttle.WaitFor(0x7f000000 + quint32(GuessThrottle::kMaxAddresses + extra), tick) >
                0);
        QCOMPARE(throttle.NoticeFailures(), qint64(GuessThrottle::kMaxAddresses + extra));
    }

    // One notice counts every failure; after ten quiet minutes a new one starts.
    void noticeCountsFailures() {
        GuessThrottle throttle;
        QVERIFY(throttle.RecordFailure(kHome, QStringLiteral("bob"), 0));
        QCOMPARE(throttle.Notice(), QStringLiteral("(Bad password from bob)"));
        QVERIFY(!throttle.RecordFailure(kHome, QStringLiteral("eve"), 1000));
        QCOMPARE(throttle.Notice(),
                 QStringLiteral("(2 wrong passwords from 10.0.0.5, last as \"eve\")"));
        for (quint32 i = 0; i < 10; ++i)
            QVERIFY(!throttle.RecordFailure(kHome, QStringLiteral("eve"), 2000 + i));
        QVERIFY(!throttle.RecordFailure(kOther, QString(40, u'x') + QStringLiteral("\n"), 3000));
        QCOMPARE(throttle.Notice(),
                 QStringLiteral("(13 wrong passwords from 2 addresses, last from "
                                "10.0.0.6 as \"") +
                     QString(32, u'x') + QStringLiteral("...\")"));
        QVERIFY(throttle.RecordFailure(kHome, QStringLiteral("carol"),
                                       3000 + GuessThrottle::kMemoryMs + 1));
        QCOMPARE(throttle.NoticeFailures(), qint64(1));
        QCOMPARE(throttle.Notice(), QStringLiteral("(Bad password from carol)"));
    }
};

QTEST_APPLESS_MAIN(GuessThrottleTest)
#include "GuessThrottleTest.moc"
