#include "proxy/ServerFilter.h"
#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"
#include "proxy/ServerMessageReader.h"

#include "CaptureRecords.h"
#include "DemoBlocks.h"
#include "RecordingHost.h"

#include <QTest>

using TeamCommands = QList<RecordingHost::TeamCommand>;
using ShownLines = QList<RecordingHost::ShownLine>;
using Messages = QList<QByteArray>;

namespace {

const QByteArray kHeader("\x10\x00\x00\x80\x0f\x00\x00\x80", 8);
const QByteArray kFrame = frameMessage();
const QByteArray kOther(1, char(svc_nop));

QByteArray print(quint8 level, const QByteArray& text) {
    return message(svc_print, char(level) + text);
}

QByteArray rule() {
    return "\x1d" + QByteArray(35, '\x1e') + "\x1f\n";
}

QByteArray padded(const QByteArray& payload, qsizetype size) {
    QByteArray datagram = kHeader + payload;
    while (datagram.size() < size)
        datagram.append(kOther.first(qMin(kOther.size(), size - datagram.size())));
    return datagram;
}

QByteArray topBitsSet(QByteArray text) {
    for (char& c : text)
        c = char(c | 0x80);
    return text;
}

// As the highlight shows a line: top bits cleared, except byte 128's, which would end it.
QByteArray topBitsClear(QByteArray text) {
    for (char& c : text)
        c = c == '\x80' ? c : char(c & 0x7f);
    return text;
}

QList<QByteArray> demoDatagrams(const QString& demo) {
    QList<QByteArray> datagrams;
    quint32 sequence = 1;
    for (const QByteArray& block : LoadDemoBlocks(demo))
        datagrams.append(ServerDatagram(block, sequence++));
    return datagrams;
}

// The filter over datagrams that each come newer than the last and carry no reliable data, so
// that the same bytes may be given twice: the header gets a fresh sequence on the way in and the
// given one back on the way out.
std::optional<QByteArray> filtered(ProxyFixture& f, const QByteArray& datagram) {
    static quint32 sequence = 1;
    if (datagram.size() < kServerHeaderSize || IsConnectionless(datagram))
        return FilterServerPacket(f.ctx, datagram);
    QByteArray stamped = datagram;
    const QByteArray header = sequencedHeader(++sequence, false, 1, false);
    stamped.replace(0, 4, header.first(4));
    std::optional<QByteArray> result = FilterServerPacket(f.ctx, stamped);
    if (result)
        result->replace(0, kServerHeaderSize, datagram.first(kServerHeaderSize));
    return result;
}

// What reaches the game: the filter's datagram, or the one that came when it passes unchanged.
QByteArray relayed(ProxyFixture& f, const QByteArray& datagram) {
    return filtered(f, datagram).value_or(datagram);
}

QByteArray joined(const Messages& messages) {
    QByteArray bytes;
    for (const QByteArray& message : messages)
        bytes += message;
    return bytes;
}

// Where a nick stands in a line as a word of its own: no letter or digit joins it on a side
// where the nick itself ends in one.
bool mentions(const QByteArray& line, const QByteArray& nick) {
    const auto letter = [](char c) { return QChar::fromLatin1(c).isLetterOrNumber() && c > 0; };
    const QByteArray lower = line.toLower();
    for (qsizetype at = lower.indexOf(nick); at >= 0; at = lower.indexOf(nick, at + 1)) {
        const qsizetype end = at + nick.size();
        if ((at == 0 || !letter(nick.front()) || !letter(lower[at - 1])) &&
            (end == lower.size() || !letter(nick.back()) || !letter(lower[end])))
            return true;
    }
    return false;
}

} // namespace

class ServerFilterTest : public QObject {
    Q_OBJECT

  private slots:
    void connect_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("inGame");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("client_connect") << QByteArray("\xff\xff\xff\xff"
                                                      "client_connect")
                                        << false << true;
        QTest::newRow("with more text") << QByteArray("\xff\xff\xff\xff"
                                                      "client_connect map=q2dm1")
                                        << false << true;
        QTest::newRow("again while in game") << QByteArray("\xff\xff\xff\xff"
                                                           "client_connect")
                                             << true << true;
        QTest::newRow("17 bytes") << QByteArray("\xff\xff\xff\xff"
                                                "client_connec")
                                  << false << false;
        QTest::newRow("other case") << QByteArray("\xff\xff\xff\xff"
                                                  "Client_connect")
                                    << false << false;
        QTest::newRow("challenge") << QByteArray("\xff\xff\xff\xff"
                                                 "challenge 12345")
                                   << false << false;
    }
    void connect() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, inGame);
        QFETCH(bool, accepted);
        ProxyFixture f;
        f.app.m_strNick = QStringLiteral("Saved");
        f.app.m_bTTS = 1;
        f.app.m_bInGame = inGame;
        f.app.m_bClientInPlay = 1;
        f.queue.QueueToClient(svc_stufftext, "echo stale");

        QCOMPARE(FilterServerPacket(f.ctx, datagram), std::nullopt);
        if (!accepted) {
            QVERIFY(f.host.nothingCalled());
            QCOMPARE(f.app.m_bClientInPlay, 1);
            QCOMPARE(f.drainQueue(), Messages{message(svc_stufftext, "echo stale\n")});
            return;
        }
        const QString notice = QStringLiteral("(Saved has launched)");
        QCOMPARE(f.host.teamCommands, (inGame ? TeamCommands{} : TeamCommands{{128, notice}}));
        QCOMPARE(f.host.shown, (ShownLines{{notice, 0}}));
        QCOMPARE(f.app.m_bTTS, 1);
        QCOMPARE(f.host.statusTexts, QStringList{QStringLiteral("Connected")});
        QCOMPARE(f.host.mircCommands, QStringList{QStringLiteral("/vx.imq2")});
        QCOMPARE(f.app.m_bInGame, 1);
        QCOMPARE(f.app.m_bClientInPlay, 0);
        const Messages banner{print(2, "  \n"),
                              print(2, rule()),
                              print(2, "Vexbridge " VX_VERSION "\n"),
                              print(2, "Quake 2 team-play companion\n"),
                              print(2, rule()),
                              message(svc_stufftext, "play vx/app/vxlaunch.wav\n")};
        QCOMPARE(f.drainQueue(), banner);
    }

    // The banner waits for the client's first movement and then for a short datagram with a
    // frame; client_connect itself passes unchanged.
    void bannerDelivery_data() {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("419 bytes with a frame") << true << true << 419 << true;
        QTest::newRow("420 bytes with a frame") << true << true << 420 << false;
        QTest::newRow("no frame") << true << false << 100 << false;
        QTest::newRow("frame before the client moved") << false << true << 100 << false;
    }
    void bannerDelivery() {
        QFETCH(bool, moved);
        QFETCH(bool, frame);
        QFETCH(int, size);
        QFETCH(bool, delivered);
        ProxyFixture f;
        QCOMPARE(FilterServerPacket(f.ctx, QByteArray("\xff\xff\xff\xff"
                                                      "client_connect 1")),
                 std::nullopt);
        const qsizetype bannerSize = f.drainQueue().size();
        FilterServerPacket(f.ctx, QByteArray("\xff\xff\xff\xff"
                                             "client_connect 1"));
        if (moved)
            QCOMPARE(FilterClientPacket(f.ctx, QByteArray(10, '\x01') + "\x02\x00\x00"),
                     std::nullopt);

        const QByteArray datagram = padded(frame ? kFrame : kOther, size);
        const QByteArray result = relayed(f, datagram);
        QVERIFY(result.size() < kMaxGameDatagramSize);
        QCOMPARE(result.startsWith(kHeader), true);
        QCOMPARE(result.endsWith(datagram.sliced(8)), true);
        QCOMPARE(result.size() > datagram.size(), delivered);
        QCOMPARE(f.queue.size(), delivered ? 0 : bannerSize);
    }

    void shortDatagrams() {
        ProxyFixture f;
        QCOMPARE(FilterServerPacket(f.ctx, kHeader.first(7)), std::nullopt);
        QCOMPARE(FilterServerPacket(f.ctx, kHeader), std::nullopt);
    }

    // A line a rule changes is rewritten in place, in its own datagram.
    void printRules_data() {
        QTest::addColumn<bool>("spamGuard");
        QTest::addColumn<bool>("nickScan");
        QTest::addColumn<QByteArray>("lastPrint");
        QTest::addColumn<QStringList>("team");
        QTest::addColumn<QStringList>("irc");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<Messages>("replacement");
        QTest::addColumn<QByteArray>("lastAfter");

        const QStringList none;
        const QStringList bob{QStringLiteral("Bob")};
        const QStringList bobAnn{QStringLiteral("Bob"), QStringLiteral("Ann")};
        const auto row = [](const char* name, bool spam, bool nick, const QByteArray& last,
                            const QStringList& team, const QStringList& irc,
                            const QByteArray& piece, const std::optional<Messages>& replacement,
                            const QByteArray& lastAfter) {
            QTest::newRow(name) << spam << nick << last << team << irc << piece
                                << replacement.value_or(Messages{piece}) << lastAfter;
        };
        const std::optional<Messages> kept;

        row("nick at the start of a chat line", false, true, "", bob, none, print(3, "bob: hi\n"),
            Messages{print(2, "bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("two nicks, neither at the start", false, true, "", bobAnn, none,
            print(2, "x bob y ANN z\n"),
            Messages{print(2, "x "), print(3, "bob"), print(2, " y "), print(3, "ANN"),
                     print(2, " z\n")},
            "x bob y ANN z\n");
        row("later list entry found first", false, true, "",
            {QStringLiteral("Ann"), QStringLiteral("Bob")}, none, print(2, "x bob y ann z\n"),
            Messages{print(2, "x "), print(3, "bob"), print(2, " y "), print(3, "ann"),
                     print(2, " z\n")},
            "x bob y ann z\n");
        row("nick at the end: no empty tail", false, true, "", bob, none, print(1, "hello bob"),
            Messages{print(1, "hello "), print(3, "bob")}, "hello bob");
        row("Team list before IRC relay list", false, true, "", {QStringLiteral("Ann")}, bob,
            print(2, "bob and ann\n"),
            Messages{print(3, "bob"), print(2, " and "), print(3, "ann"), print(2, "\n")},
            "bob and ann\n");
        row("empty entry skipped", false, true, "", {QString(), QStringLiteral("Bob")}, none,
            print(3, "bob: hi\n"), Messages{print(2, "bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("top bits cleared before the search", false, true, "", bob, none,
            print(3, topBitsSet("bob") + ": hi\n"), Messages{print(2, "bob"), print(3, ": hi\n")},
            topBitsSet("bob") + ": hi\n");
        row("byte 128 keeps its top bit", false, true, "", bob, none,
            print(3, "\x80"
                     "bb: bob\n"),
            Messages{print(3, "\x80"
                              "bb: "),
                     print(2, "bob"), print(3, "\n")},
            "\x80"
            "bb: bob\n");
        row("level 0 print is no repeat, but is scanned", true, true, "bob: hi\n", bob, none,
            print(0, "bob: hi\n"), Messages{print(3, "bob"), print(0, ": hi\n")}, "bob: hi\n");
        row("the line's own spelling", false, true, "", {QStringLiteral("Pro")}, none,
            print(3, "ann: hello from pro\n"),
            Messages{print(3, "ann: hello from "), print(2, "pro"), print(3, "\n")},
            "ann: hello from pro\n");
        row("nick inside a longer word is no nick", false, true, "", bob, none,
            print(3, "bobby: hi\n"), kept, "bobby: hi\n");
        row("one-letter nick inside words", false, true, "", {QStringLiteral("C")}, none,
            print(2, "sCripted disConneCted\n"), kept, "sCripted disConneCted\n");
        row("one-letter nick as a word", false, true, "", {QStringLiteral("C")}, none,
            print(2, "ann: c u\n"), Messages{print(2, "ann: "), print(3, "c"), print(2, " u\n")},
            "ann: c u\n");
        row("nick between punctuation", false, true, "", bob, none, print(3, "<bob's>\n"),
            Messages{print(3, "<"), print(2, "bob"), print(3, "'s>\n")}, "<bob's>\n");
        row("nick that ends in punctuation joins letters", false, true, "",
            {QStringLiteral("[VX]")}, none, print(2, "[vx]Ann\n"),
            Messages{print(3, "[vx]"), print(2, "Ann\n")}, "[vx]Ann\n");
        row("nick scan off", false, false, "", bob, none, print(3, "bob: hi\n"), kept, "bob: hi\n");
        row("nick elsewhere in the list", false, true, "", bob, none, print(3, "ann: hi\n"), kept,
            "ann: hi\n");

        row("repeat dropped", true, false, "ann: hi\n", none, none, print(3, "ann: hi\n"),
            Messages{}, "ann: hi\n");
        row("repeat with top-bit colon dropped", true, false, "ann\xba\xa0hi\n", none, none,
            print(2, "ann\xba\xa0hi\n"), Messages{}, "ann\xba\xa0hi\n");
        row("repeat without chat marks kept", true, false, "5\n", none, none, print(2, "5\n"), kept,
            "5\n");
        row("repeat dropped before the nick scan", true, true, "bob: hi\n", bob, none,
            print(3, "bob: hi\n"), Messages{}, "bob: hi\n");
        row("spam guard off: repeat kept", false, false, "ann: hi\n", none, none,
            print(2, "ann: hi\n"), kept, "ann: hi\n");
        row("chat line re-sent with top bits", true, false, "", none, none, print(3, "ann: hi\n"),
            Messages{print(2, topBitsSet("ann: hi\n") + "\n")}, "ann: hi\n");
        // With its top bit DEL would be 255, where older game clients end a string.
        row("DEL keeps its code", true, false, "", none, none,
            print(3, "ann: a\x7f"
                     "b\n"),
            Messages{print(2, topBitsSet("ann: a") + "\x7f" + topBitsSet("b\n") + "\n")},
            "ann: a\x7f"
            "b\n");
        row("level 2 chat not re-sent", true, false, "", none, none, print(2, "ann: hi\n"), kept,
            "ann: hi\n");
        row("nick scan before the re-send", true, true, "", bob, none, print(3, "bob: hi\n"),
            Messages{print(2, "bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("piece of three bytes left alone", true, true, "old", bob, none,
            QByteArray("\x0a\x03\x00", 3), kept, "old");
    }
    void printRules() {
        QFETCH(bool, spamGuard);
        QFETCH(bool, nickScan);
        QFETCH(QByteArray, lastPrint);
        QFETCH(QStringList, team);
        QFETCH(QStringList, irc);
        QFETCH(QByteArray, piece);
        QFETCH(Messages, replacement);
        QFETCH(QByteArray, lastAfter);
        ProxyFixture f;
        f.app.m_bSpamGuard = spamGuard;
        f.app.m_bNickScan = nickScan;
        f.app.m_strLastPrint = lastPrint;
        f.host.teamList = team;
        f.host.ircRelayList = irc;
        // The piece goes last, where a cut-off print can only be.
        const QByteArray datagram = kHeader + kFrame + kOther + piece;
        QCOMPARE(relayed(f, datagram), kHeader + kFrame + kOther + joined(replacement));
        QVERIFY(f.queue.isEmpty());
        QCOMPARE(f.app.m_strLastPrint, lastAfter);
    }

    // A line rewritten in place that would make its datagram too long for the game is taken out
    // and follows in a later datagram instead; the lines before it that fit stay in place.
    void rewriteTooLongQueued_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("inPlace");
        // Each highlight here takes three bytes more: two prints where there was one.
        QTest::newRow("1,393 bytes: 1,399 after") << 1393 << true;
        QTest::newRow("1,394 bytes: 1,400 after") << 1394 << false;
    }
    void rewriteTooLongQueued() {
        QFETCH(int, size);
        QFETCH(bool, inPlace);
        ProxyFixture f;
        f.app.m_bNickScan = 1;
        f.host.teamList = QStringList{QStringLiteral("Bob")};
        const QByteArray first = print(2, "bob: a\n");
        const QByteArray last = print(2, "bob: b\n");
        const QByteArray head = padded(first + kFrame, size - last.size());
        const QByteArray datagram = head + last;
        QCOMPARE(datagram.size(), size);
        const QByteArray firstPieces = print(3, "bob") + print(2, ": a\n");
        const Messages lastPieces{print(3, "bob"), print(2, ": b\n")};
        const QByteArray rewrittenHead = kHeader + firstPieces + head.sliced(8 + first.size());
        const QByteArray result = relayed(f, datagram);
        QVERIFY(result.size() < kMaxGameDatagramSize);
        if (inPlace) {
            QCOMPARE(result, rewrittenHead + joined(lastPieces));
            QVERIFY(f.queue.isEmpty());
        } else {
            QCOMPARE(result, rewrittenHead);
            QCOMPARE(f.drainQueue(), lastPieces);
        }
    }

    // Lines of any level are scanned; a nick is printed at level 2 inside a chat line and at
    // level 3 inside any other.
    void highlightLevels_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("nickLevel");
        QTest::newRow("low") << 0 << 3;
        QTest::newRow("medium") << 1 << 3;
        QTest::newRow("high") << 2 << 3;
        QTest::newRow("chat") << 3 << 2;
        QTest::newRow("fragment byte") << 120 << 3;
    }
    void highlightLevels() {
        QFETCH(int, level);
        QFETCH(int, nickLevel);
        ProxyFixture f;
        f.host.ircRelayList = QStringList{QStringLiteral("Bob")};
        PrintPieces pieces;
        QVERIFY(HighlightNicks(f.ctx, "<bob> hi\n", quint8(level), pieces));
        QCOMPARE(pieces,
                 (PrintPieces{
                     {quint8(level), "<"}, {quint8(nickLevel), "bob"}, {quint8(level), "> hi\n"}}));
        pieces.clear();
        QVERIFY(!HighlightNicks(f.ctx, "<ann> hi\n", quint8(level), pieces));
        QVERIFY(pieces.isEmpty());
    }

    // The lists are the ones of the moment: an edit between two datagrams counts at once.
    void editedListsCount() {
        ProxyFixture f;
        f.app.m_bNickScan = 1;
        const QByteArray bob = kHeader + print(2, "bob: hi\n");
        const QByteArray ann = kHeader + print(2, "ann: hi\n");
        f.host.teamList = QStringList{QStringLiteral("Bob")};
        QCOMPARE(relayed(f, bob), kHeader + print(3, "bob") + print(2, ": hi\n"));
        f.host.teamList = QStringList{QStringLiteral("carol")};
        f.host.ircRelayList = QStringList{QStringLiteral("Ann")};
        QCOMPARE(filtered(f, bob), std::nullopt);
        QCOMPARE(relayed(f, ann), kHeader + print(3, "ann") + print(2, ": hi\n"));
        f.host.ircRelayList.clear();
        QCOMPARE(filtered(f, ann), std::nullopt);
    }

    // An unrelated print between two copies of a chat line lets the second copy through.
    void spamGuardSequence() {
        ProxyFixture f;
        f.app.m_bSpamGuard = 1;
        const QByteArray a = kHeader + print(2, "ann: go\n");
        const QByteArray b = kHeader + print(1, "ann was railed\n");
        QCOMPARE(relayed(f, a), a);
        QCOMPARE(relayed(f, a), kHeader);
        QCOMPARE(relayed(f, b), b);
        QCOMPARE(relayed(f, a), a);
    }

    // Real server streams pass byte for byte when there is nothing to do; the status text shows
    // the map being played.
    void demoUnchanged_data() {
        QTest::addColumn<QString>("demo");
        QTest::addColumn<QString>("map");
        QTest::newRow("test") << QStringLiteral("libq2_test.dm2") << QStringLiteral("q2dm1");
        QTest::newRow("duel") << QStringLiteral("libq2_testduel.dm2") << QStringLiteral("q2rdm2");
    }
    void demoUnchanged() {
        QFETCH(QString, demo);
        QFETCH(QString, map);
        ProxyFixture f;
        f.app.m_bClientInPlay = 1;
        f.app.m_bInGame = 1;
        f.host.teamList = QStringList{QStringLiteral("claire"), QStringLiteral("shloo")};
        const QList<QByteArray> datagrams = demoDatagrams(demo);
        QVERIFY(!datagrams.isEmpty());
        for (const QByteArray& datagram : datagrams)
            QCOMPARE(FilterServerPacket(f.ctx, datagram), std::nullopt);
        QVERIFY(f.queue.isEmpty());
        QCOMPARE(f.host.statusTexts, QStringList{map});
        f.host.statusTexts.clear();
        QVERIFY(f.host.nothingCalled());
    }

    // With a nick of the recorded chat in the Team list, exactly the prints that mention it are
    // rewritten in place, in pieces that spell the same text.
    void demoHighlight_data() { demoUnchanged_data(); }
    void demoHighlight() {
        QFETCH(QString, demo);
        ProxyFixture f;
        f.app.m_bNickScan = 1;
        f.host.teamList = QStringList{QStringLiteral("Claire")};
        int replaced = 0;
        for (const QByteArray& datagram : demoDatagrams(demo)) {
            const QByteArray result = relayed(f, datagram);
            QVERIFY(f.queue.isEmpty());
            replaced += compareRewritten(datagram, result, "claire");
        }
        QVERIFY(replaced > 0);
    }

    // A datagram that does not read to its end as the game reads it is passed on as it came:
    // no rule acts on what only looks like a print, and nothing is injected into it.
    void unreadablePassesUnchanged_data() {
        QTest::addColumn<QByteArray>("payload");
        const QByteArray chat = print(3, "bob: hi\n");
        QTest::newRow("unknown code after a print") << chat + '\0';
        QTest::newRow("print cut off without zero byte") << QByteArray("\x0a\x03"
                                                                       "bob: hi");
        QTest::newRow("frame data out of place") << chat + char(svc_playerinfo) + "bob\n" + '\0';
        QTest::newRow("frame cut short") << chat + kFrame.chopped(1);
        QTest::newRow("message of another protocol") << chat + "\x16\x01\x02" + chat;
    }
    void unreadablePassesUnchanged() {
        QFETCH(QByteArray, payload);
        ProxyFixture f;
        f.app.m_bSpamGuard = 1;
        f.app.m_bNickScan = 1;
        f.app.m_bClientInPlay = 1;
        f.app.m_strLastPrint = "bob: hi\n";
        f.host.teamList = QStringList{QStringLiteral("Bob")};
        f.queue.QueueToClient(svc_stufftext, "echo waiting");
        QCOMPARE(FilterServerPacket(f.ctx, kHeader + kFrame + payload), std::nullopt);
        QCOMPARE(f.drainQueue(), (Messages{message(svc_stufftext, "echo waiting\n")}));
        QCOMPARE(f.app.m_strLastPrint, QByteArray("bob: hi\n"));
    }

    // Replaying the real session and both demos with any one printable character as a
    // teammate's nick: only prints change, every other message comes back byte for byte, and
    // the stream still reads as the game reads it. With the spam guard off exactly the prints
    // that contain the nick as a word are rewritten in place; with it on, prints are also
    // dropped as repeats or coloured.
    void everyNickOnRealStreams_data() {
        QTest::addColumn<bool>("spamGuard");
        QTest::newRow("spam guard off") << false;
        QTest::newRow("spam guard on") << true;
    }
    void everyNickOnRealStreams() {
        QFETCH(bool, spamGuard);
        QList<QByteArray> streams = CaptureDatagrams(false);
        QVERIFY(streams.size() > 1000);
        streams += demoDatagrams(QStringLiteral("libq2_test.dm2"));
        streams += demoDatagrams(QStringLiteral("libq2_testduel.dm2"));
        int changedPrints = 0;
        for (char nick = ' '; nick <= '~'; ++nick) {
            ProxyFixture f;
            f.app.m_bNickScan = 1;
            f.app.m_bSpamGuard = spamGuard;
            f.host.teamList = QStringList{QString(QLatin1Char(nick))};
            const QByteArray lowerNick = QByteArray(1, nick).toLower();
            for (const QByteArray& datagram : streams) {
                if (IsConnectionless(datagram))
                    continue;
                const QByteArray result = relayed(f, datagram);
                const Messages queued = f.drainQueue();
                f.queue.clear();
                QCOMPARE(result.first(kServerHeaderSize), datagram.first(kServerHeaderSize));
                if (!spamGuard) {
                    changedPrints += compareRewritten(datagram, result, lowerNick, queued);
                    continue;
                }
                MessageSpans in, out;
                QVERIFY(ReadServerMessages(datagram, in));
                QVERIFY(ReadServerMessages(result, out));
                QCOMPARE(othersThanPrints(result, out), othersThanPrints(datagram, in));
                changedPrints += result != datagram;
            }
        }
        QVERIFY(changedPrints > 0);
    }

  private:
    static Messages othersThanPrints(const QByteArray& datagram, const MessageSpans& spans) {
        Messages others;
        for (const MessageSpan& span : spans)
            if (span.opcode != svc_print)
                others.append(datagram.sliced(span.start, span.length));
        return others;
    }

    // Compares a relayed datagram with the one received: every message the same, except prints
    // that name the nick as a word, each replaced by prints that spell its text (top bits cleared),
    // the nick at the other level. A line that would have made the datagram too long is taken out,
    // and its pieces are among the queued messages instead. Returns how many prints were replaced.
    static int compareRewritten(const QByteArray& datagram, const QByteArray& result,
                                const QByteArray& nick, const Messages& queued = {}) {
        MessageSpans in, out;
        if (!ReadServerMessages(datagram, in) || !ReadServerMessages(result, out)) {
            QTest::qFail("a datagram does not read", __FILE__, __LINE__);
            return 0;
        }
        int replaced = 0;
        qsizetype next = 0;
        qsizetype nextQueued = 0;
        for (const MessageSpan& span : in) {
            const QByteArray original = datagram.sliced(span.start, span.length);
            // Only a print has a level and a text; other messages may be a single byte.
            const QByteArray text = span.opcode == svc_print
                                        ? topBitsClear(original.sliced(2).chopped(1))
                                        : QByteArray();
            if (span.opcode != svc_print || text.isEmpty() || !mentions(text, nick)) {
                if (next >= out.size() ||
                    result.sliced(out[next].start, out[next].length) != original) {
                    QTest::qFail("a message changed", __FILE__, __LINE__);
                    return replaced;
                }
                ++next;
                continue;
            }
            ++replaced;
            // In place: the prints that follow spell the line.
            Messages pieces;
            for (; next < out.size() && out[next].opcode == svc_print; ++next) {
                pieces.append(result.sliced(out[next].start, out[next].length));
                QByteArray shown;
                for (const QByteArray& p : pieces)
                    shown += p.sliced(2).chopped(1);
                if (!text.startsWith(shown)) {
                    pieces.removeLast();
                    break;
                }
                if (shown == text) {
                    ++next;
                    break;
                }
            }
            if (pieces.isEmpty()) {
                // Taken out: its pieces wait in the queue.
                QByteArray shown;
                while (shown.size() < text.size() && nextQueued < queued.size()) {
                    pieces.append(queued[nextQueued++]);
                    shown += pieces.back().sliced(2).chopped(1);
                }
            }
            QByteArray shown;
            for (const QByteArray& piece : pieces) {
                const QByteArray pieceText = piece.sliced(2).chopped(1);
                const bool isNick = pieceText.toLower() == nick;
                if (quint8(piece[1]) !=
                    (isNick ? (level(original) == 3 ? 2 : 3) : level(original))) {
                    QTest::qFail("a piece of a rewritten line has the wrong level", __FILE__,
                                 __LINE__);
                    return replaced;
                }
                shown += pieceText;
            }
            if (shown != text) {
                QTest::qFail("a rewritten line spells another text", __FILE__, __LINE__);
                return replaced;
            }
        }
        if (next != out.size() || nextQueued != queued.size())
            QTest::qFail("messages were added", __FILE__, __LINE__);
        return replaced;
    }

    static quint8 level(const QByteArray& print) { return quint8(print[1]); }
};

QTEST_GUILESS_MAIN(ServerFilterTest)
#include "ServerFilterTest.moc"
