#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"

#include "RecordingHost.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using TeamCommands = QList<RecordingHost::TeamCommand>;
using ShownLines = QList<RecordingHost::ShownLine>;
using Messages = QList<QByteArray>;

// Registered so that lists of these records can serve as test data columns.
Q_DECLARE_METATYPE(RecordingHost::TeamCommand)
Q_DECLARE_METATYPE(RecordingHost::ShownLine)

namespace {

// A fixed ten-byte client header; the length is passed because the bytes include zeros that would
// end a plain C string.
const QByteArray kHeader("\x07\x00\x00\x80\x06\x00\x00\x00\x9a\x42", 10);

// One client string command: the clc_stringcmd code, the text and its closing zero byte, e.g.
// command("say hi") is eight bytes.
QByteArray command(const QByteArray& text) {
    return char(clc_stringcmd) + text + '\0';
}

QByteArray clientDatagram(const QByteArray& payload) {
    return kHeader + payload;
}

// What the server receives: the filter's datagram, or the one that came when it passes unchanged.
QByteArray relayed(ProxyFixture& f, const QByteArray& datagram) {
    // nullopt means unchanged, so falling back to the input gives the bytes that go on in either
    // case.
    return FilterClientPacket(f.ctx, datagram).value_or(datagram);
}

} // namespace

class ClientFilterTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The working directory at start, put back by cleanupTestCase since initTestCase moves into
    // m_dir.
    QString m_oldCurrent;

    // Gives every test the same saved nick, server address and port, a game folder inside the
    // temporary directory, and TTS and centerprint switched on, so the expected texts below can be
    // written out in full.
    void setUp(ProxyFixture& f) {
        f.app.m_strNick = QStringLiteral("Saved");
        f.app.m_strGameServerAddr = QStringLiteral("10.0.0.5");
        f.app.m_nGameServerPort = 27910;
        f.app.m_strQ2Path = m_dir.path() + QStringLiteral("/quake2/");
        f.app.m_bTTS = 1;
        f.app.m_bCenterprint = 1;
    }

  private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // No sound folders exist here, so cues come out as the error line.
        m_oldCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // Counter URLs built on disconnect start with this base, which the disconnect test checks.
        qputenv("VX_WEB_BASE", "http://127.0.0.1:9/web/");
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCurrent); }

    // These datagrams must come back as nullopt with no host call and nothing queued; inPlay says
    // whether reading them marks the client as in play.
    void passesUnread_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("inPlay");
        // Its text ends in a proxy command, yet nothing is done with it.
        QTest::newRow("connectionless") << QByteArray("\xff\xff\xff\xff"
                                                      "connect 34 p:imat")
                                        << false;
        QTest::newRow("header alone") << kHeader << false;
        QTest::newRow("movement") << clientDatagram(moveMessage()) << true;
        // Movement cut short still marks the client in play, and the datagram is left as it came.
        QTest::newRow("cut-off movement") << clientDatagram("\x02\x01\x00\x05") << true;
        // An unknown message code makes the whole datagram pass untouched: the proxy command
        // before it is neither removed nor run.
        QTest::newRow("proxy command before an unknown code")
            << clientDatagram(command("p:imat") + "\x09") << false;
    }
    void passesUnread() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, inPlay);
        ProxyFixture f;
        setUp(f);
        QCOMPARE(FilterClientPacket(f.ctx, datagram), std::nullopt);
        QCOMPARE(bool(f.app.m_bClientInPlay), inPlay);
        QVERIFY(f.host.nothingCalled());
        QVERIFY(f.queue.isEmpty());
    }

    // Each row gives the payload and the exact datagram the server must get.
    void rebuilt_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("inPlay");
        QTest::newRow("ordinary chat unchanged")
            << command("say hello") << clientDatagram(command("say hello")) << false;
        // A datagram whose only message is removed keeps its header and one clc_nop byte rather
        // than going out empty.
        QTest::newRow("only piece swallowed: header and clc_nop")
            << command("p:imat") << kHeader + "\x01" << false;
        // The other messages keep their order and bytes around the removed one, and the movement
        // marks the client in play.
        QTest::newRow("swallowed message removed, others kept")
            << command("say hi") + command("m: team") + moveMessage()
            << clientDatagram(command("say hi") + moveMessage()) << true;
        QTest::newRow("disconnect stays")
            << command("disconnect") << clientDatagram(command("disconnect")) << false;
        // The whole datagram is read, whatever the game put first.
        QTest::newRow("behind a user info")
            << "\x03\\fov\\90" + QByteArray(1, '\0') + command("say_team \"m: enemy at rail\"") +
                   moveMessage()
            << clientDatagram("\x03\\fov\\90" + QByteArray(1, '\0') + moveMessage()) << true;
        // A removed command after a nop leaves the nop as the whole payload.
        QTest::newRow("behind a nop")
            << "\x01" + command("p:imat") << clientDatagram("\x01") << false;
        QTest::newRow("behind movement")
            << moveMessage() + command("m: team") << clientDatagram(moveMessage()) << true;
        // With its sound off the game sends the cues it is given to the server, which would say
        // them to everyone.
        QTest::newRow("cue the game could not play")
            << command("play vx/cues/incoming.wav") + command("say hi")
            << clientDatagram(command("say hi")) << false;
        // play is matched regardless of case and after leading blanks, and its removal leaves only
        // the header and nop.
        QTest::newRow("play in capitals, with leading blanks")
            << command("  PLAY misc/talk.wav") << kHeader + "\x01" << false;
        // Only the whole word play counts, so player passes.
        QTest::newRow("a word that starts with play stays")
            << command("player") << clientDatagram(command("player")) << false;
    }
    void rebuilt() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, expected);
        QFETCH(bool, inPlay);
        ProxyFixture f;
        setUp(f);
        QCOMPARE(relayed(f, clientDatagram(payload)), expected);
        QCOMPARE(bool(f.app.m_bClientInPlay), inPlay);
    }

    // Where a command goes: the teammates, the IRC base channel, the chat log, or the server.
    void routing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<TeamCommands>("team");
        QTest::addColumn<ShownLines>("shown");
        QTest::addColumn<QStringList>("mirc");

        // The expected effect of one team chat line: a team command with code 15, and the same
        // line shown with 0.
        const auto chat = [](const QString& line) {
            return std::make_tuple(TeamCommands{{15, line}}, ShownLines{{line, 0}});
        };
        // Adds a row; a command that only reaches the server leaves all three lists empty.
        const auto row = [](const char* name, const QByteArray& text, int mode, bool kept,
                            const TeamCommands& team = {}, const ShownLines& shown = {},
                            const QStringList& mirc = {}) {
            QTest::newRow(name) << text << mode << kept << team << shown << mirc;
        };
        // Built from setUp's address and port.
        const QString imat = QStringLiteral("/vx.basechat I'm at 10.0.0.5:27910");

        // The quotes that the chat key adds are stripped before the p: test, so this acts like the
        // console form below.
        row("chat key: quotes removed before the prefix test", "say \"p:imat\"", 0, false, {}, {},
            {imat});
        row("typed at the console", "p:imat", 0, false, {}, {}, {imat});
        row("prefix and keyword ignore case", "P:IMAT", 0, false, {}, {}, {imat});
        // The post line goes only to the player's own screen and carries the saved nick, while the
        // team lines below show Nick.
        row("post: shown quietly with the saved nick, not sent", "p:post", 0, false, {},
            {{QStringLiteral("- Saved - I'm at 10.0.0.5:27910"), 0}});
        {
            const auto [team, shown] = chat(QStringLiteral("-Nick- hello"));
            row("mode Private: say_team becomes team chat", "say_team hello", 1, false, team,
                shown);
            row("quoted say_team", "say_team \"hello\"", 1, false, team, shown);
            row("keywords ignore case", "SAY_TEAM hello", 1, false, team, shown);
            // m: sends team chat whatever the say_team mode.
            row("m: in any mode", "say_team m:hello", 0, false, team, shown);
            // Blanks after m: are dropped, so the line reads hello.
            row("blanks after the prefix removed", "say m:   hello", 0, false, team, shown);
        }
        // Mode 0 leaves say_team to the server, so the datagram is kept.
        row("mode Normal: say_team reaches the server", "say_team hello", 0, true);
        // Mode 2 turns say_team text into a basechat IRC command.
        row("mode Basechat: say_team goes to IRC", "say_team hello", 2, false, {}, {},
            {QStringLiteral("/vx.basechat hello")});
        // A colon in second place makes x: count as a prefix, an unknown one, so even mode 1
        // leaves the line for the server.
        row("colon second: no mode prefix, unknown prefix", "say_team x:hello", 1, true);
        // Without text there is nothing to unwrap, so mode 1 does not apply.
        row("say_team without text is not unwrapped", "say_team", 1, true);
        // A mode outside 0 to 2 adds no route.
        row("unknown mode adds nothing", "say_team hello", 5, true);
        row("c: blanks removed", "say c:  base talk", 0, false, {}, {},
            {QStringLiteral("/vx.basechat base talk")});
        {
            // The last character goes with the missing closing quote.
            const auto [team, shown] = chat(QStringLiteral("-Nick- hell"));
            // With only an opening quote, the last character is dropped as if it were the closing
            // quote, so m:hello yields hell.
            row("unbalanced quote", "say \"m:hello", 0, false, team, shown);
        }
        {
            const auto [team, shown] = chat(QStringLiteral("-Nick- caf\u00e9 \u20ac"));
            // The bytes are read as Windows-1252: 0xE9 becomes é and 0x80 becomes the euro sign.
            row("Windows-1252 text", "m:caf\xe9 \x80", 0, false, team, shown);
        }
        row("ordinary say", "say gg", 0, true);
        // m: later in the line is plain text, so the say passes.
        row("prefix only at the start", "say hi m: there", 1, true);
    }
    void routing() {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QFETCH(bool, kept);
        QFETCH(TeamCommands, team);
        QFETCH(ShownLines, shown);
        QFETCH(QStringList, mirc);
        ProxyFixture f;
        setUp(f);
        f.app.m_nSayTeam = mode;
        const QByteArray datagram = clientDatagram(command(text));
        // A removed command is the only message, so the server gets the header and nop byte.
        QCOMPARE(relayed(f, datagram), kept ? datagram : kHeader + "\x01");
        QCOMPARE(f.host.teamCommands, team);
        QCOMPARE(f.host.shown, shown);
        QCOMPARE(f.host.mircCommands, mirc);
        // Routing must change neither the TTS switch nor the say_team mode.
        QCOMPARE(f.app.m_bTTS, 1);
        QCOMPARE(f.app.m_nSayTeam, mode);
        // Routing queues nothing for the client.
        QVERIFY(f.queue.isEmpty());
    }

    // Without an IRC script the base channel's lines would vanish: the player is told in the
    // console instead, and the line still does not reach the game server.
    void ircRelayOff_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::newRow("p:imat") << QByteArray("p:imat") << 0;
        QTest::newRow("imat through the chat key") << QByteArray("say \"p:imat\"") << 0;
        QTest::newRow("c: line") << QByteArray("say c: base talk") << 0;
        QTest::newRow("say_team in mode Basechat") << QByteArray("say_team hello") << 2;
    }
    void ircRelayOff() {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        ProxyFixture f;
        setUp(f);
        f.app.m_nSayTeam = mode;
        // With the relay off, the IRC lines are replaced by one console notice and no host call.
        f.host.ircRelayOn = false;
        QCOMPARE(relayed(f, clientDatagram(command(text))), kHeader + "\x01");
        QCOMPARE(f.drainQueue(), Messages{message(svc_stufftext, "echo The IRC relay is off.\n")});
        QVERIFY(f.host.nothingCalled());
    }

    // Columns: the command text, the say_team mode and centerprint value before it, the reply
    // text, and both values after it.
    void proxyCommands_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("center");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("modeAfter");
        QTest::addColumn<int>("centerAfter");
        // Sent when a value is missing or out of range: two echo commands joined by a newline and
        // carriage return, followed by the current value.
        const QByteArray modeRange("echo say_team Range: 0-2\n\recho say_team is ");
        const QByteArray centerRange("echo Centerprint Range: 0-1\n\recho Centerprint is ");

        QTest::newRow("say_team, no argument")
            << QByteArray("p:say_team") << 1 << 1 << modeRange + "1" << 1 << 1;
        // 7 is outside 0 to 2, so the range is shown with the current 2, which is kept.
        QTest::newRow("say_team 7")
            << QByteArray("p:say_team 7") << 2 << 1 << modeRange + "2" << 2 << 1;
        // Text that is no number reads as 0.
        QTest::newRow("say_team abc sets 0") << QByteArray("p:say_team abc") << 2 << 1
                                             << QByteArray("echo say_team is Normal") << 0 << 1;
        // Blanks after p: and before the value are skipped.
        QTest::newRow("say_team 1") << QByteArray("p: say_team   1") << 0 << 1
                                    << QByteArray("echo say_team is Private") << 1 << 1;
        // Only the leading digits count, so 2x sets 2.
        QTest::newRow("say_team 2") << QByteArray("p:say_team 2x") << 0 << 1
                                    << QByteArray("echo say_team is Basechat") << 2 << 1;
        // + steps up and wraps from 2 to 0; - steps down and wraps from 0 to 2.
        QTest::newRow("say_team + wraps") << QByteArray("p:say_team +") << 2 << 1
                                          << QByteArray("echo say_team is Normal") << 0 << 1;
        QTest::newRow("say_team + steps") << QByteArray("p:say_team +") << 0 << 1
                                          << QByteArray("echo say_team is Private") << 1 << 1;
        QTest::newRow("say_team - wraps") << QByteArray("p:say_team -") << 0 << 1
                                          << QByteArray("echo say_team is Basechat") << 2 << 1;
        // A value too long for any number gets the range reply and leaves the mode at 1.
        QTest::newRow("say_team huge number")
            << QByteArray("p:say_team 99999999999999999999") << 1 << 1 << modeRange + "1" << 1 << 1;
        // The separator stays inside the argument and reads as 0; the reply carries only the mode
        // name.
        QTest::newRow("say_team argument with a command separator")
            << QByteArray("p:say_team ;quit") << 1 << 1 << QByteArray("echo say_team is Normal")
            << 0 << 1;
        QTest::newRow("center, no argument")
            << QByteArray("p:center") << 0 << 1 << centerRange + "1" << 0 << 1;
        // The keyword is "center", so the argument is "rprint 1", whose value is 0.
        QTest::newRow("centerprint 1 turns it off") << QByteArray("p:centerprint 1") << 0 << 1
                                                    << QByteArray("echo Centerprint Off") << 0 << 0;
        QTest::newRow("center 1") << QByteArray("P:CENTER 1") << 0 << 0
                                  << QByteArray("echo Centerprint On") << 0 << 1;
        // centerprint accepts 0 to 1, so 2 shows the range with the current 0.
        QTest::newRow("center 2") << QByteArray("p:center 2") << 0 << 0 << centerRange + "0" << 0
                                  << 0;
        QTest::newRow("center + wraps")
            << QByteArray("p:center +") << 0 << 1 << QByteArray("echo Centerprint Off") << 0 << 0;
        QTest::newRow("center - wraps")
            << QByteArray("p:center -") << 0 << 0 << QByteArray("echo Centerprint On") << 0 << 1;
        // An unknown keyword gets the same answer whatever follows it.
        QTest::newRow("unknown") << QByteArray("p:quit;kill") << 0 << 1
                                 << QByteArray("echo Unknown Proxy Command.") << 0 << 1;
        // An empty command after p: counts as unknown.
        QTest::newRow("empty") << QByteArray("say \"p:\"") << 0 << 1
                               << QByteArray("echo Unknown Proxy Command.") << 0 << 1;
    }
    void proxyCommands() {
        QFETCH(QByteArray, text);
        QFETCH(int, mode);
        QFETCH(int, center);
        QFETCH(QByteArray, reply);
        QFETCH(int, modeAfter);
        QFETCH(int, centerAfter);
        ProxyFixture f;
        setUp(f);
        f.app.m_nSayTeam = mode;
        f.app.m_bCenterprint = center;
        // Compared directly, not through relayed, so a pass-through nullopt would fail here.
        QCOMPARE(FilterClientPacket(f.ctx, clientDatagram(command(text))), kHeader + "\x01");
        // Each reply is one stufftext message ending in a newline.
        QCOMPARE(f.drainQueue(), Messages{message(svc_stufftext, reply + '\n')});
        QCOMPARE(f.app.m_nSayTeam, modeAfter);
        QCOMPARE(f.app.m_bCenterprint, centerAfter);
        // Proxy commands only reply; the host is not called.
        QVERIFY(f.host.nothingCalled());
    }

    void sound_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<TeamCommands>("team");
        QTest::addColumn<Messages>("queued");
        // The text after s: goes to the team with code 11 as it came, blank and capitals included.
        // Playing it here fails because no sound folder exists, and the error names a lowercase
        // path with a backslash and .wav added.
        QTest::newRow("cue passed on untrimmed")
            << QByteArray("s: App/Hit") << TeamCommands{{11, QStringLiteral(" App/Hit")}}
            << Messages{message(svc_stufftext, "echo error: app\\hit.wav couldn't be found\n")};
        // A cue that holds a command separator is dropped without being played, passed on or
        // answered.
        QTest::newRow("unsafe cue neither played nor passed on")
            << QByteArray("say \"s:x;quit\"") << TeamCommands{} << Messages{};
    }
    void sound() {
        QFETCH(QByteArray, text);
        QFETCH(TeamCommands, team);
        QFETCH(Messages, queued);
        ProxyFixture f;
        setUp(f);
        QCOMPARE(FilterClientPacket(f.ctx, clientDatagram(command(text))), kHeader + "\x01");
        QCOMPARE(f.host.teamCommands, team);
        QCOMPARE(f.drainQueue(), queued);
    }

    // A disconnect passes to the server unchanged, but while in game it also sets off the proxy's
    // own leaving steps.
    void disconnect_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("inGame");
        QTest::newRow("console disconnect in game") << command("disconnect") << true;
        // A say line whose text begins with Disconnect counts as well.
        QTest::newRow("say line starting with disconnect")
            << command("say \"Disconnect now\"") << true;
        QTest::newRow("not in game") << command("disconnect") << false;
        // Yamagi Quake 2 sends it without the zero byte; the server reads to the end.
        QTest::newRow("without its zero byte") << QByteArray("\x04"
                                                             "disconnect")
                                               << true;
        QTest::newRow("without its zero byte, behind reliable data")
            << command("say bye") + "\x04"
                                    "disconnect"
            << true;
    }
    void disconnect() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, inGame);
        ProxyFixture f;
        setUp(f);
        f.app.m_bInGame = inGame;
        const QByteArray datagram = clientDatagram(payload);
        QCOMPARE(FilterClientPacket(f.ctx, datagram), std::nullopt);
        // Out of game nothing happens and the server address stays.
        if (!inGame) {
            QVERIFY(f.host.nothingCalled());
            QCOMPARE(f.app.m_strGameServerAddr, QStringLiteral("10.0.0.5"));
            return;
        }
        const QString line = QStringLiteral("(Nick has returned)");
        QCOMPARE(f.host.statusTexts, QStringList{QStringLiteral("Disconnected")});
        QCOMPARE(f.host.mircCommands, QStringList{QStringLiteral("/vx.imback")});
        QCOMPARE(f.host.counters.size(), 1);
        // One counter request, built on the VX_WEB_BASE set in initTestCase.
        QVERIFY(f.host.counters[0].startsWith(
            QStringLiteral("http://127.0.0.1:9/web/counter/count.exe?df=")));
        QCOMPARE(f.host.shown, (ShownLines{{line, 0}}));
        // The same return line goes to the screen and to the team with code 128.
        QCOMPARE(f.host.teamCommands, (TeamCommands{{128, line}}));
        QCOMPARE(f.app.m_bTTS, 1);
        // The game server address and port are cleared and the in-game flag is dropped.
        QCOMPARE(f.app.m_strGameServerAddr, QString());
        QCOMPARE(f.app.m_nGameServerPort, 0);
        QCOMPARE(f.app.m_bInGame, 0);
    }

    // A re-sent reliable message acts no more, but its chat for the server passes, and what the
    // game adds behind it (its disconnect) still counts.
    void resentLeavesOthers() {
        ProxyFixture f;
        setUp(f);
        f.app.m_bInGame = 1;
        const QByteArray reliable = command("say hi") + command("m: first");
        // On first sending, the chat passes while m: first is removed and acted on.
        QCOMPARE(relayed(f, sequencedHeader(7, true, 3, false, 0x429a) + reliable),
                 sequencedHeader(7, true, 3, false, 0x429a) + command("say hi"));
        // Exactly one team command so far: the m: line's chat.
        QCOMPARE(f.host.teamCommands.size(), 1);
        // No acknowledgement came: the same message again, with the disconnect behind it.
        const QByteArray resent = sequencedHeader(8, true, 4, false, 0x429a) + reliable +
                                  "\x04"
                                  "disconnect";
        // The re-sent copy is trimmed the same way but its m: line is not run again; the
        // disconnect behind it still acts.
        QCOMPARE(relayed(f, resent), sequencedHeader(8, true, 4, false, 0x429a) +
                                         command("say hi") +
                                         "\x04"
                                         "disconnect");
        QCOMPARE(f.host.teamCommands.size(), 2); // the disconnect notice, not the chat line
        // The same code as the return line in the disconnect test.
        QCOMPARE(f.host.teamCommands[1].code, quint8(128));
    }
};

QTEST_GUILESS_MAIN(ClientFilterTest)
#include "ClientFilterTest.moc"
