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

QByteArray topBitsClear(QByteArray text) {
    for (char& c : text)
        c = char(c & 0x7f);
    return text;
}

QList<QByteArray> demoDatagrams(const QString& demo) {
    QList<QByteArray> datagrams;
    quint32 sequence = 1;
    for (const QByteArray& block : LoadDemoBlocks(demo))
        datagrams.append(ServerDatagram(block, sequence++));
    return datagrams;
}

// What reaches the game: the filter's datagram, or the one that came when it passes unchanged.
QByteArray relayed(ProxyFixture& f, const QByteArray& datagram) {
    return FilterServerPacket(f.ctx, datagram).value_or(datagram);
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
            QCOMPARE(f.drainQueue(), Messages{message(svc_stufftext, "echo stale")});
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
                              message(svc_stufftext, "play vx/app/vxlaunch.wav")};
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
        QCOMPARE(relayed(f, kHeader), kHeader);
        QCOMPARE(f.suppression.counter, 1);
    }

    void printRules_data() {
        QTest::addColumn<bool>("spamGuard");
        QTest::addColumn<bool>("nickScan");
        QTest::addColumn<QByteArray>("lastPrint");
        QTest::addColumn<QStringList>("team");
        QTest::addColumn<QStringList>("irc");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<Messages>("queued");
        QTest::addColumn<QByteArray>("lastAfter");

        const QStringList none;
        const QStringList bob{QStringLiteral("Bob")};
        const QStringList bobAnn{QStringLiteral("Bob"), QStringLiteral("Ann")};
        const auto row = [](const char* name, bool spam, bool nick, const QByteArray& last,
                            const QStringList& team, const QStringList& irc,
                            const QByteArray& piece, bool kept, const Messages& queued,
                            const QByteArray& lastAfter) {
            QTest::newRow(name) << spam << nick << last << team << irc << piece << kept << queued
                                << lastAfter;
        };

        row("nick at the start of a chat line", false, true, "", bob, none, print(3, "bob: hi\n"),
            false, {print(2, "Bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("two nicks, neither at the start", false, true, "", bobAnn, none,
            print(2, "x bob y ANN z\n"), false,
            {print(2, "x "), print(3, "Bob"), print(2, " y "), print(3, "Ann"), print(2, " z\n")},
            "x bob y ANN z\n");
        row("later list entry found first", false, true, "",
            {QStringLiteral("Ann"), QStringLiteral("Bob")}, none, print(2, "x bob y ann z\n"),
            false,
            {print(2, "x "), print(3, "Bob"), print(2, " y "), print(3, "Ann"), print(2, " z\n")},
            "x bob y ann z\n");
        row("nick at the end: empty tail", false, true, "", bob, none, print(1, "hello bob"), false,
            {print(1, "hello "), print(3, "Bob"), print(1, "")}, "hello bob");
        row("Team list before IRC relay list", false, true, "", {QStringLiteral("Ann")}, bob,
            print(2, "bob and ann\n"), false,
            {print(3, "Bob"), print(2, " and "), print(3, "Ann"), print(2, "\n")}, "bob and ann\n");
        row("empty entry skipped", false, true, "", {QString(), QStringLiteral("Bob")}, none,
            print(3, "bob: hi\n"), false, {print(2, "Bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("top bits cleared before the search", false, true, "", bob, none,
            print(3, topBitsSet("bob") + ": hi\n"), false, {print(2, "Bob"), print(3, ": hi\n")},
            topBitsSet("bob") + ": hi\n");
        row("level 0 print is no repeat, but is scanned", true, true, "bob: hi\n", bob, none,
            print(0, "bob: hi\n"), false, {print(3, "Bob"), print(0, ": hi\n")}, "bob: hi\n");
        row("nick inside a longer word", false, true, "", bob, none, print(3, "bobby: hi\n"), false,
            {print(2, "Bob"), print(3, "by: hi\n")}, "bobby: hi\n");
        row("nick scan off", false, false, "", bob, none, print(3, "bob: hi\n"), true, {},
            "bob: hi\n");
        row("nick elsewhere in the list", false, true, "", bob, none, print(3, "ann: hi\n"), true,
            {}, "ann: hi\n");

        row("repeat dropped", true, false, "ann: hi\n", none, none, print(3, "ann: hi\n"), false,
            {}, "ann: hi\n");
        row("repeat with top-bit colon dropped", true, false, "ann\xba\xa0hi\n", none, none,
            print(2, "ann\xba\xa0hi\n"), false, {}, "ann\xba\xa0hi\n");
        row("repeat without chat marks kept", true, false, "5\n", none, none, print(2, "5\n"), true,
            {}, "5\n");
        row("repeat dropped before the nick scan", true, true, "bob: hi\n", bob, none,
            print(3, "bob: hi\n"), false, {}, "bob: hi\n");
        row("spam guard off: repeat kept", false, false, "ann: hi\n", none, none,
            print(2, "ann: hi\n"), true, {}, "ann: hi\n");
        row("chat line re-sent with top bits", true, false, "", none, none, print(3, "ann: hi\n"),
            false, {print(2, topBitsSet("ann: hi\n") + "\n")}, "ann: hi\n");
        row("level 2 chat not re-sent", true, false, "", none, none, print(2, "ann: hi\n"), true,
            {}, "ann: hi\n");
        row("nick scan before the re-send", true, true, "", bob, none, print(3, "bob: hi\n"), false,
            {print(2, "Bob"), print(3, ": hi\n")}, "bob: hi\n");
        row("piece of three bytes left alone", true, true, "old", bob, none,
            QByteArray("\x0a\x03\x00", 3), true, {}, "old");
    }
    void printRules() {
        QFETCH(bool, spamGuard);
        QFETCH(bool, nickScan);
        QFETCH(QByteArray, lastPrint);
        QFETCH(QStringList, team);
        QFETCH(QStringList, irc);
        QFETCH(QByteArray, piece);
        QFETCH(bool, kept);
        QFETCH(Messages, queued);
        QFETCH(QByteArray, lastAfter);
        ProxyFixture f;
        f.app.m_bSpamGuard = spamGuard;
        f.app.m_bNickScan = nickScan;
        f.app.m_strLastPrint = lastPrint;
        f.host.teamList = team;
        f.host.ircRelayList = irc;
        // The piece goes last, where a cut-off print can only be.
        const QByteArray datagram = kHeader + kFrame + kOther + piece;
        QCOMPARE(relayed(f, datagram), kept ? datagram : kHeader + kFrame + kOther);
        QCOMPARE(f.drainQueue(), queued);
        QCOMPARE(f.app.m_strLastPrint, lastAfter);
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
        QVERIFY(HighlightNicks(f.ctx, "<bob> hi\n", quint8(level)));
        QCOMPARE(f.drainQueue(),
                 (Messages{print(level, "<"), print(nickLevel, "Bob"), print(level, "> hi\n")}));
        QVERIFY(!HighlightNicks(f.ctx, "<ann> hi\n", quint8(level)));
        QVERIFY(f.queue.isEmpty());
    }

    // The lists are the ones of the moment: an edit between two datagrams counts at once.
    void editedListsCount() {
        ProxyFixture f;
        f.app.m_bNickScan = 1;
        const QByteArray bob = kHeader + print(2, "bob: hi\n");
        const QByteArray ann = kHeader + print(2, "ann: hi\n");
        f.host.teamList = QStringList{QStringLiteral("Bob")};
        QCOMPARE(relayed(f, bob), kHeader);
        QCOMPARE(f.drainQueue().size(), 2);
        f.host.teamList = QStringList{QStringLiteral("carol")};
        f.host.ircRelayList = QStringList{QStringLiteral("Ann")};
        QCOMPARE(FilterServerPacket(f.ctx, bob), std::nullopt);
        QCOMPARE(relayed(f, ann), kHeader);
        QCOMPARE(f.drainQueue(), (Messages{print(3, "Ann"), print(2, ": hi\n")}));
        f.host.ircRelayList.clear();
        QCOMPARE(FilterServerPacket(f.ctx, ann), std::nullopt);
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

    // Seven sequenced server datagrams after the last swallowed proxy command, proxy commands
    // act again.
    void suppressionWindow_data() {
        QTest::addColumn<int>("serverDatagrams");
        QTest::addColumn<int>("mode");
        QTest::newRow("six") << 6 << 1;
        QTest::newRow("seven") << 7 << 2;
    }
    void suppressionWindow() {
        QFETCH(int, serverDatagrams);
        QFETCH(int, mode);
        ProxyFixture f;
        const QByteArray step =
            QByteArray(10, '\x01') + char(clc_stringcmd) + "p:say_team +" + '\0';
        FilterClientPacket(f.ctx, step);
        for (int i = 0; i < serverDatagrams; ++i)
            FilterServerPacket(f.ctx, kHeader + kFrame);
        FilterClientPacket(f.ctx, step);
        QCOMPARE(f.app.m_nSayTeam, mode);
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
    // taken out and queued again in pieces that spell the same text.
    void demoHighlight_data() { demoUnchanged_data(); }
    void demoHighlight() {
        QFETCH(QString, demo);
        ProxyFixture f;
        f.app.m_bNickScan = 1;
        f.host.teamList = QStringList{QStringLiteral("Claire")};
        int replaced = 0;
        for (const QByteArray& datagram : demoDatagrams(demo)) {
            const QByteArray result = relayed(f, datagram);
            QByteArray expected = datagram.first(kServerHeaderSize);
            Messages removed;
            MessageSpans messages;
            QVERIFY(ReadServerMessages(datagram, messages));
            for (const MessageSpan& span : messages) {
                const QByteArray piece = datagram.sliced(span.start, span.length);
                const bool mentions = span.opcode == svc_print && piece.size() > 3 &&
                                      piece.toLower().contains("claire");
                if (mentions)
                    removed.append(piece);
                else
                    expected += piece;
            }
            QCOMPARE(result, expected);
            replaced += removed.size();

            // The game processes the newest queued message first, so the pieces of the last
            // print replaced come first.
            const Messages parts = f.drainQueue();
            const auto textOf = [](const QByteArray& part) { return part.sliced(2).chopped(1); };
            qsizetype next = 0;
            for (auto print = removed.crbegin(); print != removed.crend(); ++print) {
                const quint8 level = quint8(print->at(1));
                const QByteArray text =
                    topBitsClear(print->sliced(2).chopped(print->endsWith('\0')));
                QByteArray shown;
                while (next < parts.size() &&
                       (shown.size() < text.size() || textOf(parts[next]).isEmpty())) {
                    const QByteArray& part = parts[next++];
                    QVERIFY(part.startsWith(char(svc_print)));
                    const bool nick = textOf(part) == "Claire";
                    QCOMPARE(quint8(part[1]), nick ? quint8(level == 3 ? 2 : 3) : level);
                    shown += textOf(part);
                }
                QCOMPARE(shown.toLower(), text.toLower());
            }
            QCOMPARE(next, parts.size());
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
        QCOMPARE(f.drainQueue(), (Messages{message(svc_stufftext, "echo waiting")}));
        QCOMPARE(f.app.m_strLastPrint, QByteArray("bob: hi\n"));
        QCOMPARE(f.suppression.counter, 1);
    }

    // Replaying the real session and both demos with any one printable character as a
    // teammate's nick: only prints change, every other message comes back byte for byte, and
    // the stream still reads as the game reads it. With the spam guard off exactly the prints
    // that contain the nick are taken out; with it on, prints are also taken out as repeats or
    // to be re-sent, but never changed in place.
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
                f.queue.clear();
                MessageSpans in, out;
                QVERIFY(ReadServerMessages(datagram, in));
                QVERIFY(ReadServerMessages(result, out));
                QCOMPARE(result.first(kServerHeaderSize), datagram.first(kServerHeaderSize));
                qsizetype next = 0;
                for (const MessageSpan& span : in) {
                    const QByteArray original = datagram.sliced(span.start, span.length);
                    const bool kept = next < out.size() &&
                                      result.sliced(out[next].start, out[next].length) == original;
                    if (kept) {
                        ++next;
                        if (!spamGuard && span.opcode == svc_print && original.size() > 3)
                            QVERIFY(
                                !topBitsClear(original.sliced(2)).toLower().contains(lowerNick));
                        continue;
                    }
                    QCOMPARE(span.opcode, quint8(svc_print));
                    ++changedPrints;
                    if (!spamGuard)
                        QVERIFY(topBitsClear(original.sliced(2)).toLower().contains(lowerNick));
                }
                QCOMPARE(next, out.size());
            }
        }
        QVERIFY(changedPrints > 0);
    }
};

QTEST_GUILESS_MAIN(ServerFilterTest)
#include "ServerFilterTest.moc"
