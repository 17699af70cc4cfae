/*
 * Checks that CrossPathFilter lets through only one copy of a team message that arrives both by
 * link and by IRC, while repeats on a single path still pass. Each row's arrivals are parsed from
 * a short text form and fed in order to one filter. The verdicts from Admit are then compared with
 * the expected ones.
 */
#include "team/CrossPathFilter.h"
#include "team/TeamCodes.h"

#include <QTest>

using Arrivals = QStringList;
using Verdicts = QList<bool>;

namespace {

// "L 128 text @tick": by link (L) or IRC (I), the code, the payload, when.
struct Arrival {
    CrossPathFilter::Path path;
    quint8 code;
    QString payload;
    quint32 tick;
};

// The tick is whatever follows the last @, so the payload may itself contain @. Anything but L in
// the first word means IRC, and the words after the code are joined back into the payload.
Arrival parse(const QString& text) {
    const qsizetype at = text.lastIndexOf(u'@');
    const QStringList head = text.left(at).trimmed().split(u' ');
    Arrival arrival;
    arrival.path =
        head[0] == QStringLiteral("L") ? CrossPathFilter::Path::Link : CrossPathFilter::Path::Irc;
    arrival.code = quint8(head[1].toUInt());
    arrival.payload = head.mid(2).join(u' ');
    arrival.tick = text.mid(at + 1).toUInt();
    return arrival;
}

} // namespace

class CrossPathFilterTest : public QObject {
    Q_OBJECT

  private slots:
    // Which copies of a message are acted on, whatever the order of the two ways.
    void admit_data() {
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<Verdicts>("admitted");
        QTest::newRow("link, then IRC")
            << Arrivals{"L 128 -bob- hi @0", "I 128 -bob- hi @300"} << Verdicts{true, false};
        QTest::newRow("IRC, then link")
            << Arrivals{"I 128 -bob- hi @0", "L 128 -bob- hi @2000"} << Verdicts{true, false};
        QTest::newRow("typed twice, by link only")
            << Arrivals{"L 128 -bob- hi @0", "L 128 -bob- hi @100"} << Verdicts{true, true};
        QTest::newRow("typed twice, by IRC only")
            << Arrivals{"I 15 -bob- go @0", "I 15 -bob- go @100"} << Verdicts{true, true};
        QTest::newRow("typed twice, each copy both ways")
            << Arrivals{"L 128 -bob- hi @0", "I 128 -bob- hi @10", "L 128 -bob- hi @20",
                        "I 128 -bob- hi @30"}
            << Verdicts{true, false, true, false};
        // Each IRC copy cancels one pending link copy, so with two of each, both IRC copies are
        // refused.
        QTest::newRow("typed twice, the link faster than IRC")
            << Arrivals{"L 128 -bob- hi @0", "L 128 -bob- hi @10", "I 128 -bob- hi @500",
                        "I 128 -bob- hi @510"}
            << Verdicts{true, true, false, false};
        // Once the IRC copy has matched the first link copy, the second link copy has nothing to
        // match and passes.
        QTest::newRow("typed twice, the second time by link only")
            << Arrivals{"L 128 -bob- hi @0", "I 128 -bob- hi @10", "L 128 -bob- hi @20"}
            << Verdicts{true, false, true};
        QTest::newRow("other text")
            << Arrivals{"L 128 -bob- hi @0", "I 128 -bob- ho @10"} << Verdicts{true, true};
        QTest::newRow("other code")
            << Arrivals{"L 128 -bob- hi @0", "I 15 -bob- hi @10"} << Verdicts{true, true};
        // 10001 ticks later is too late, while the next row's 9296 is in time.
        QTest::newRow("the other copy too late")
            << Arrivals{"L 128 -bob- hi @0", "I 128 -bob- hi @10001"} << Verdicts{true, true};
        // Ticks wrap: from 4294967000 to 9000 is 296 + 9000 = 9296 ticks, inside the window.
        QTest::newRow("just in time")
            << Arrivals{"L 128 -bob- hi @4294967000", "I 128 -bob- hi @9000"}
            << Verdicts{true, false};
        // bob's IRC copy matches bob's link copy, and amy's first IRC copy matches hers. amy's
        // second IRC copy finds nothing pending and passes.
        QTest::newRow("the second arrival cancels only the oldest")
            << Arrivals{"L 128 -bob- hi @0", "L 128 -amy- hi @5", "I 128 -bob- hi @10",
                        "I 128 -amy- hi @20", "I 128 -amy- hi @30"}
            << Verdicts{true, true, false, false, true};
    }
    void admit() {
        QFETCH(Arrivals, arrivals);
        QFETCH(Verdicts, admitted);
        CrossPathFilter filter;
        Verdicts got;
        for (const QString& text : arrivals) {
            const Arrival a = parse(text);
            got << filter.Admit(a.path, a.code, a.payload, a.tick);
        }
        QCOMPARE(got, admitted);
    }

    // A flood of different lines is remembered only to a bound: the oldest is forgotten.
    void rememberedArrivalsAreBounded() {
        CrossPathFilter filter;
        // Ten more lines than the bound, all by link at tick 0, push the first ones out.
        const int lines = int(CrossPathFilter::kMaxRemembered) + 10;
        for (int i = 0; i < lines; ++i)
            QVERIFY(filter.Admit(CrossPathFilter::Path::Link, team::TC_TEXT,
                                 QStringLiteral("-bob- ") + QString::number(i), 0));
        // "-bob- 0" has been forgotten, so its IRC copy passes as new. The last line is still
        // remembered, so its IRC copy is refused.
        QVERIFY(
            filter.Admit(CrossPathFilter::Path::Irc, team::TC_TEXT, QStringLiteral("-bob- 0"), 1));
        QVERIFY(!filter.Admit(CrossPathFilter::Path::Irc, team::TC_TEXT,
                              QStringLiteral("-bob- ") + QString::number(lines - 1), 1));
    }
};

QTEST_APPLESS_MAIN(CrossPathFilterTest)
#include "CrossPathFilterTest.moc"
