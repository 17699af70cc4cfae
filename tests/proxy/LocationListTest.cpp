/*
 * Checks LocationList, which turns text lines of three coordinates and a name into locations and
 * back, finds the nearest location within a fixed reach, loads a map's file from the working
 * folder or else the game's folder, and saves edits. Each test builds its files in its own
 * temporary folder, so no test sees another's files. Parse also reports the line numbers it
 * rejected; these tests check those numbers together with the locations.
 */
#include "proxy/LocationList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "TestFiles.h"

using Locations = QList<LocationList::Location>;
using Origin = std::array<qint16, 3>;

namespace {} // namespace

class LocationListTest : public QObject {
    Q_OBJECT

  private slots:
    void parse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Locations>("locations");
        // Line numbers of rejected lines, counted from 1 with blank lines included.
        QTest::addColumn<QList<int>>("badLines");
        QTest::newRow("one") << QByteArray("-1280 2048 192 red armor\n")
                             << Locations{{{-1280, 2048, 192}, "red armor"}} << QList<int>{};
        // Blank and blank-only lines are skipped without counting as faults, a leading plus sign
        // is read as a number, and the name loses its outer blanks.
        QTest::newRow("tabs, CR LF, blanks around the name, no last line end")
            << QByteArray("8\t-16 +24   mega health  \r\n\n  \r\n1 2 3 rail")
            << Locations{{{8, -16, 24}, "mega health"}, {{1, 2, 3}, "rail"}} << QList<int>{};
        QTest::newRow("faults are counted by line")
            << QByteArray("1 2 3 ok\n1 2 no z\n1 2 3\n1.5 2 3 fraction\n4 5 6 fine\nx 1 2 3\n")
            << Locations{{{1, 2, 3}, "ok"}, {{4, 5, 6}, "fine"}} << QList<int>{2, 3, 4, 6};
        QTest::newRow("a number glued to the name")
            << QByteArray("1 2 3name\n") << Locations{} << QList<int>{1};
        // A coordinate too large for the location's range rejects the line.
        QTest::newRow("coordinates far outside any map")
            << QByteArray("99999999999 2 3 far\n") << Locations{} << QList<int>{1};
        // Each control byte, 0x01 and 0x7f here, becomes one blank, giving "a b c".
        QTest::newRow("control characters in a name become blanks")
            << QByteArray("1 2 3 a\x01"
                          "b\x7f"
                          "c\n")
            << Locations{{{1, 2, 3}, "a b c"}} << QList<int>{};
        // Bytes above 0x7f pass through unchanged.
        QTest::newRow("high-bit game text is kept")
            << QByteArray("1 2 3 \xe9t\xe9 \xc1\xd2\n")
            << Locations{{{1, 2, 3}, "\xe9t\xe9 \xc1\xd2"}} << QList<int>{};
    }
    void parse() {
        QFETCH(QByteArray, text);
        QFETCH(Locations, locations);
        QFETCH(QList<int>, badLines);
        QList<int> bad;
        QCOMPARE(LocationList::Parse(text, &bad), locations);
        QCOMPARE(bad, badLines);
    }

    // What is written reads back the same.
    void formatReadsBack() {
        // The second name holds a high-bit byte, so the round trip covers it too.
        const Locations locations{{{-1280, 2048, 192}, "red armor"}, {{0, 0, -8}, "pit \xe9"}};
        const QByteArray text = LocationList::Format(locations);
        // Every location, the last one included, ends with a newline.
        QCOMPARE(text, QByteArray("-1280 2048 192 red armor\n0 0 -8 pit \xe9\n"));
        QList<int> bad;
        QCOMPARE(LocationList::Parse(text, &bad), locations);
        QVERIFY(bad.isEmpty());
    }

    // 500 units are 4000 eighths: a place that far still counts, one eighth further does not.
    void nearest_data() {
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("on the spot") << Origin{0, 0, 0} << QByteArray("centre");
        // 3000 is 3000 eighths from the centre but only 2000 from the east location, so east wins.
        QTest::newRow("closer to the other") << Origin{3000, 0, 0} << QByteArray("east");
        // Exactly 4000 away: a distance equal to the reach still counts.
        QTest::newRow("just in reach") << Origin{0, -4000, 0} << QByteArray("centre");
        QTest::newRow("just out of reach") << Origin{0, -4001, 0} << QByteArray();
        // Each axis is under 4000, but the straight-line distance is about 4101, so nothing is
        // found.
        QTest::newRow("diagonal out of reach") << Origin{-2900, -2900, 0} << QByteArray();
        QTest::newRow("far corner of the map") << Origin{-32768, 32767, -32768} << QByteArray();
    }
    void nearest() {
        QFETCH(Origin, origin);
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        // The game prefix names a folder that does not exist, so only the working folder's file is
        // read.
        writeFile(dir.filePath("locs/m.loc"), "0 0 0 centre\n5000 0 0 east\n");
        LocationList list;
        QString source;
        QList<int> bad;
        list.Load("m", dir.path(), dir.path() + "/q2/", &source, &bad);
        const LocationList::Location* found = list.Nearest(origin);
        QCOMPARE(found ? found->name : QByteArray(), name);
    }

    // The working folder's file wins over the game's; without either there are no locations.
    void loadOrder() {
        QTemporaryDir work;
        QTemporaryDir game;
        writeFile(game.filePath("baseq2/locs/q2dm1.loc"), "1 1 1 game\n");
        LocationList list;
        QString source;
        QList<int> bad;
        list.Load("q2dm1", work.path(), game.path() + "/", &source, &bad);
        // With only the game's file present, its path becomes the source.
        QCOMPARE(source, game.filePath("baseq2/locs/q2dm1.loc"));
        QCOMPARE(list.Locations().value(0).name, QByteArray("game"));

        // The working folder's file replaces the game's locations rather than adding to them, and
        // its broken second line is reported.
        writeFile(work.filePath("locs/q2dm1.loc"), "2 2 2 mine\nbroken\n");
        list.Load("q2dm1", work.path(), game.path() + "/", &source, &bad);
        QCOMPARE(source, work.filePath("locs/q2dm1.loc"));
        QCOMPARE(list.Locations().size(), 1);
        QCOMPARE(list.Locations()[0].name, QByteArray("mine"));
        QCOMPARE(bad, QList<int>{2});
        QCOMPARE(list.Map(), QByteArray("q2dm1"));

        // A map with no file anywhere leaves the list empty and the source empty, yet still
        // records the new map name.
        list.Load("q2dm2", work.path(), game.path() + "/", &source, &bad);
        QVERIFY(source.isEmpty());
        QVERIFY(list.Locations().isEmpty());
        QCOMPARE(list.Map(), QByteArray("q2dm2"));
    }

    void editAndSave() {
        QTemporaryDir work;
        LocationList list;
        QString source;
        QList<int> bad;
        list.Load("base1", work.path(), work.path() + "/q2/", &source, &bad);
        list.Add({800, 0, 0}, "door");
        list.Add({-800, 0, 0}, "lift");
        QVERIFY(list.HasUnsavedChanges());
        // The lift is 100 eighths away and the door 1500, so the lift goes first, then the door;
        // once the list is empty an empty name comes back.
        QCOMPARE(list.RemoveNearest({-700, 0, 0}), QByteArray("lift"));
        QCOMPARE(list.RemoveNearest({-700, 0, 0}), QByteArray("door"));
        QCOMPARE(list.RemoveNearest({-700, 0, 0}), QByteArray());
        list.Add({8, 16, 24}, "yard");

        QString path;
        QString error;
        // The locs folder does not exist yet, so Save has to create it.
        QVERIFY(list.Save(work.path(), &path, &error));
        QCOMPARE(path, work.filePath("locs/base1.loc"));
        QVERIFY(!list.HasUnsavedChanges());
        QCOMPARE(readFile(path), QByteArray("8 16 24 yard\n"));
        // Nothing is left beside it.
        QCOMPARE(QDir(work.filePath("locs")).entryList(QDir::Files),
                 QStringList{QStringLiteral("base1.loc")});

        // A fresh list loading the saved file sees the same locations.
        LocationList again;
        again.Load("base1", work.path(), work.path() + "/q2/", &source, &bad);
        QCOMPARE(again.Locations(), list.Locations());
    }

    // Where the file cannot be written the edits stay, unsaved, and the reason is told.
    void saveFailureKeepsTheEdits() {
        QTemporaryDir work;
        // A plain file named locs stands where Save needs a folder.
        writeFile(work.filePath("locs"), "a file where the folder belongs\n");
        LocationList list;
        QString source;
        QList<int> bad;
        list.Load("base1", work.path(), work.path(), &source, &bad);
        list.Add({8, 8, 8}, "new");
        QString path;
        QString error;
        QVERIFY(!list.Save(work.path(), &path, &error));
        QCOMPARE(error, QStringLiteral("a file named locs is where the folder belongs; move it, "
                                       "then try again"));
        QVERIFY(list.HasUnsavedChanges());
        QCOMPARE(list.Locations().size(), 1);
        // The blocking file keeps its bytes; the failed save does not touch it.
        QCOMPARE(readFile(work.filePath("locs")), QByteArray("a file where the folder belongs\n"));
    }
};

QTEST_GUILESS_MAIN(LocationListTest)
#include "LocationListTest.moc"
