/*
 * Table-driven tests for the two server-text parsers: ParseServerText, which decides whether a
 * line names a game server at all, and SplitResolveText, which always splits a typed host and
 * port. Each _data slot fills one row per case with the input and the expected host and port, and
 * QTest runs the slot of the same name once per row. Together the rows pin down the default port
 * 27910, where a port is given up on, and that neither parser limits a port to 0–65535.
 */
#include "team/ServerText.h"

#include <QTest>

class ServerTextTest : public QObject {
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
    void splitResolve_data();
    void splitResolve();
};

void ServerTextTest::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("host");
    QTest::addColumn<unsigned>("port");

    QTest::newRow("address alone") << "10.0.0.5" << true << "10.0.0.5" << 27910u;
    QTest::newRow("colon port") << "10.0.0.5:27911" << true << "10.0.0.5" << 27911u;
    QTest::newRow("blank port") << "10.0.0.5 27911" << true << "10.0.0.5" << 27911u;
    QTest::newRow("leading white space") << " \t10.0.0.5:27911" << true << "10.0.0.5" << 27911u;
    QTest::newRow("blank after colon") << "10.0.0.5: 27911" << true << "10.0.0.5" << 27911u;
    // One trailing word after the port makes the parse fall back to 27910, while the server-list
    // rows below take a port that is followed by more text.
    QTest::newRow("more words after the port")
        << "10.0.0.5:27911 more words" << true << "10.0.0.5" << 27910u;
    // A single trailing blank is enough to lose the port, the same as a whole trailing word.
    QTest::newRow("trailing blank makes the rest long")
        << "10.0.0.5:27911 " << true << "10.0.0.5" << 27910u;
    // Only the last three of the six digits survive, so the expected port is 456, not 123456.
    QTest::newRow("six-digit port is cut") << "10.0.0.5:123456" << true << "10.0.0.5" << 456u;
    // The fields before the dotted address are skipped and the number after it is the port; the
    // next row shows that a line ending at that number keeps the default instead.
    QTest::newRow("server-list line")
        << "name 12 10.0.0.5 27911 more text" << true << "10.0.0.5" << 27911u;
    QTest::newRow("server-list line ending at the port")
        << "name 12 10.0.0.5 27911" << true << "10.0.0.5" << 27910u;
    QTest::newRow("server-list line with port 0")
        << "name 12 10.0.0.5 0 more" << true << "10.0.0.5" << 27910u;
    // A line that opens with a -nick- chat prefix is not taken as a server even though it holds a
    // valid address and port.
    QTest::newRow("chat line") << "-bob- 10.0.0.5:27910" << false << "" << 0u;
    QTest::newRow("double dot") << "10..0.5.1" << false << "" << 0u;
    QTest::newRow("two dots") << "10.0.5" << false << "" << 0u;
    QTest::newRow("four dots") << "1.2.3.4.5" << false << "" << 0u;
    QTest::newRow("dots only") << "..." << false << "" << 0u;
    // The dotted test only counts dot-separated fields: a trailing dot and letters both pass, so
    // callers cannot rely on a found host being numeric.
    QTest::newRow("trailing dot passes") << "1.2.3." << true << "1.2.3." << 27910u;
    QTest::newRow("letters pass") << "a.b.c.d" << true << "a.b.c.d" << 27910u;
    QTest::newRow("host name") << "fragserver:27910" << false << "" << 0u;
    QTest::newRow("empty") << "" << false << "" << 0u;
    QTest::newRow("port 0") << "10.0.0.5:0" << true << "10.0.0.5" << 27910u;
    // No range check is made here: 99999 is returned as it stands, and keeping it out of the Port
    // edit falls to the caller.
    QTest::newRow("port kept out of range") << "10.0.0.5:99999" << true << "10.0.0.5" << 99999u;
    QTest::newRow("digits then letters") << "10.0.0.5:279x" << true << "10.0.0.5" << 279u;
    QTest::newRow("no digits") << "10.0.0.5:abc" << true << "10.0.0.5" << 27910u;
    QTest::newRow("sign is not a digit") << "10.0.0.5:-5" << true << "10.0.0.5" << 27910u;
    // An eleven-digit port saturates at 4294967295, the largest unsigned value, instead of
    // wrapping to some small number.
    QTest::newRow("huge port does not wrap")
        << "name 12 1.2.3.4 99999999999 more" << true << "1.2.3.4" << 4294967295u;
}

void ServerTextTest::parse() {
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(QString, host);
    QFETCH(unsigned, port);

    const auto address = ParseServerText(text);
    QCOMPARE(address.has_value(), found);
    // Host and port mean nothing when nothing was found, so those rows stop after the has_value
    // check.
    if (!address)
        return;
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
}

void ServerTextTest::splitResolve_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<unsigned>("port");

    QTest::newRow("name alone") << "fragserver"
                                << "fragserver" << 27910u;
    QTest::newRow("name and colon port") << "fragserver:27911"
                                         << "fragserver" << 27911u;
    QTest::newRow("surrounding blanks") << "  fragserver 27911  "
                                        << "fragserver" << 27911u;
    QTest::newRow("blank after colon") << "fragserver: 27911"
                                       << "fragserver" << 27911u;
    // A colon with nothing after it gives the default 27910, yet the next rows show that 0 or
    // non-digits after the colon give 0. This is unlike ParseServerText, which turns port 0 into
    // 27910.
    QTest::newRow("colon and nothing") << "fragserver:"
                                       << "fragserver" << 27910u;
    QTest::newRow("port 0 stays 0") << "fragserver:0"
                                    << "fragserver" << 0u;
    QTest::newRow("no digits give 0") << "fragserver:abc"
                                      << "fragserver" << 0u;
    QTest::newRow("port kept out of range") << "fragserver:99999"
                                            << "fragserver" << 99999u;
    // A dotted address followed by more words still splits, with the words after the port dropped.
    QTest::newRow("dotted host") << "10.0.0.5:27911 more"
                                 << "10.0.0.5" << 27911u;
    // Empty input gives an empty host with the default port rather than a failure:
    // SplitResolveText has no not-found result.
    QTest::newRow("empty") << ""
                           << "" << 27910u;
}

void ServerTextTest::splitResolve() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(unsigned, port);

    const HostAndPort split = SplitResolveText(text);
    QCOMPARE(split.host, host);
    QCOMPARE(split.port, port);
}

QTEST_GUILESS_MAIN(ServerTextTest)
#include "ServerTextTest.moc"
