/*
 * Checks how SuppressionWindow sorts each sequenced datagram of a conversation into new reliable,
 * resent reliable, unreliable or stale, and where it says the reliable part ends. Each row feeds
 * datagrams from both sides, in order, through one window. Every header is built with
 * sequencedHeader, and TakeSequenced's verdicts are collected. Acknowledgements in one side's
 * datagrams decide whether the other side's repeated reliable bytes count as resent or as new.
 */
#include "proxy/SuppressionWindow.h"

#include "GameMessages.h"

#include <QTest>

namespace {

// One datagram of either side: its header fields, payload, and where its movement or frame
// starts in the payload (-1: nowhere).
struct Datagram {
    bool fromServer;
    quint32 sequence;
    bool reliable;
    quint32 acknowledged;
    bool reliableAcknowledged;
    QByteArray payload;
    qsizetype unreliableAt = -1;
};
using Datagrams = QList<Datagram>;
using Arrivals = QList<Arrival>;

// Builds a game-side datagram whose acknowledged sequence is always 0, so rows differ only in the
// reliable-acknowledged bit.
Datagram game(quint32 sequence, bool reliable, bool reliableAcknowledged, const QByteArray& payload,
              qsizetype unreliableAt = -1) {
    return {false, sequence, reliable, 0, reliableAcknowledged, payload, unreliableAt};
}

// Builds a server datagram whose payload defaults to one svc_nop byte. Its unreliable part is
// never marked, so its limit is the whole datagram.
Datagram server(quint32 sequence, bool reliable, bool reliableAcknowledged,
                const QByteArray& payload = QByteArray(1, char(svc_nop))) {
    return {true, sequence, reliable, 0, reliableAcknowledged, payload};
}

} // namespace

// Lets Datagram, inside the Datagrams list, be stored in a QTest data column.
Q_DECLARE_METATYPE(Datagram)

class SuppressionWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void arrivals_data() {
        QTest::addColumn<Datagrams>("datagrams");
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<qsizetype>("lastReliableEnd");
        const QByteArray a = message(clc_stringcmd, "m: a");
        const QByteArray b = message(clc_stringcmd, "m: b");
        const QByteArray move(1, char(clc_move));
        const auto N = Arrival::NewReliable;
        const auto R = Arrival::ResentReliable;
        const auto U = Arrival::Unreliable;
        const auto S = Arrival::Stale;

        // The server's reply leaves the reliable bit unacknowledged, so the game's identical bytes
        // under sequence 6 are a resend. The expected end counts the header, which is 10 bytes
        // ahead of a game payload.
        QTest::newRow("sent, not acknowledged, sent again")
            << Datagrams{game(5, true, false, a), server(3, false, false), game(6, true, false, a)}
            << Arrivals{N, U, R} << qsizetype(10 + a.size());
        // Same as the row above, except that the reply acknowledges, so the repeat counts as new.
        QTest::newRow("acknowledged, then the same words again")
            << Datagrams{game(5, true, false, a), server(3, false, true), game(6, true, false, a)}
            << Arrivals{N, U, N} << qsizetype(10 + a.size());
        // The reliable part leads the copy; what the game puts behind it is its own.
        QTest::newRow("copy with movement and a disconnect behind it")
            << Datagrams{game(5, true, false, a), game(6, true, false,
                                                       a + move +
                                                           "\x04"
                                                           "disconnect",
                                                       a.size())}
            << Arrivals{N, R} << qsizetype(10 + a.size());
        QTest::newRow("other bytes while unacknowledged are a new message")
            << Datagrams{game(5, true, false, a), game(6, true, false, b)} << Arrivals{N, N}
            << qsizetype(10 + b.size());
        QTest::newRow("new message ends at the movement")
            << Datagrams{game(5, true, false, a + move, a.size())} << Arrivals{N}
            << qsizetype(10 + a.size());
        // Sequence 5 arrives first. A second 5 and then a 4 are not newer, so both are stale, and
        // the expected end of 10 is the header alone.
        QTest::newRow("not newer: stale")
            << Datagrams{game(5, false, false, move), game(5, true, false, a),
                         game(4, true, false, a)}
            << Arrivals{U, S, S} << qsizetype(10);
        // A stale server datagram's acknowledgement does not count: the game drops it.
        QTest::newRow("stale acknowledgement ignored")
            << Datagrams{server(9, false, false), game(5, true, false, a), server(8, false, true),
                         game(6, true, false, a)}
            << Arrivals{U, N, S, R} << qsizetype(10 + a.size());
        // Far behind the newest: a new connection's numbers, taken afresh.
        QTest::newRow("far behind: a new connection")
            << Datagrams{game(100000, true, false, a), game(1, true, false, a)} << Arrivals{N, N}
            << qsizetype(10 + a.size());
        // The game's sequence 3 acknowledges the server's reliable data, so the server's third
        // copy of b is new. The expected 8 + b.size() shows that a server header is 8 bytes.
        QTest::newRow("server side alike")
            << Datagrams{server(7, true, false, b), game(2, false, false, move),
                         server(8, true, false, b), game(3, false, true, move),
                         server(9, true, false, b)}
            << Arrivals{N, U, R, U, N} << qsizetype(8 + b.size());
    }
    void arrivals() {
        QFETCH(Datagrams, datagrams);
        QFETCH(Arrivals, arrivals);
        QFETCH(qsizetype, lastReliableEnd);
        SuppressionWindow window;
        Arrivals found;
        qsizetype end = 0;
        for (const Datagram& d : datagrams) {
            // Game datagrams pass a fixed 16-bit value for the header's optional field and server
            // datagrams pass none, which is why the two header sizes differ.
            const QByteArray bytes =
                sequencedHeader(d.sequence, d.reliable, d.acknowledged, d.reliableAcknowledged,
                                d.fromServer ? std::nullopt : std::optional<quint16>(0x429a)) +
                d.payload;
            const qsizetype header = d.fromServer ? kServerHeaderSize : kClientHeaderSize;
            // The limit marks where the unreliable part starts: the whole datagram when unmarked,
            // otherwise header plus offset. For a payload of a + move marked at a.size(), both the
            // limit and the expected end are 10 + a.size().
            const Taken taken =
                TakeSequenced(window, d.fromServer, bytes,
                              d.unreliableAt < 0 ? bytes.size() : header + d.unreliableAt);
            found.append(taken.arrival);
            // Only the last datagram's reliable end is compared.
            end = taken.reliableEnd;
        }
        QCOMPARE(found, arrivals);
        QCOMPARE(end, lastReliableEnd);
    }
};

QTEST_APPLESS_MAIN(SuppressionWindowTest)
#include "SuppressionWindowTest.moc"
