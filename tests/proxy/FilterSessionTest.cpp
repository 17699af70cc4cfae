// Both filters over short sessions of datagrams as the real game and server send them, with what
// the game makes of the result: the commands its console runs, the lines it prints, what reaches
// the teammates.
#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"
#include "proxy/ServerFilter.h"
#include "proxy/ServerMessageReader.h"

#include "RecordingHost.h"

#include <QTest>

using TeamCommands = QList<RecordingHost::TeamCommand>;
using Datagrams = QList<QByteArray>;

namespace {

// The qport goes only into client headers, which makes them two bytes longer than server headers.
// That is why expected client datagrams keep first(10) and server datagrams keep first(8).
constexpr quint16 kQport = 0x429a;

// One datagram of a session. fromClient picks FilterClientPacket or FilterServerPacket, and
// server-side output is what the game gets.
struct Step {
    bool fromClient;
    QByteArray datagram;
};
using Steps = QList<Step>;

// Builds a client datagram from its sequence, its reliable flag, the server sequence it
// acknowledges and the acknowledged reliable flag, with the qport added.
Step fromClient(quint32 sequence, bool reliable, quint32 acknowledged, bool reliableAcknowledged,
                const QByteArray& payload) {
    return {true, sequencedHeader(sequence, reliable, acknowledged, reliableAcknowledged, kQport) +
                      payload};
}

Step fromServer(quint32 sequence, bool reliable, quint32 acknowledged, bool reliableAcknowledged,
                const QByteArray& payload) {
    return {false,
            sequencedHeader(sequence, reliable, acknowledged, reliableAcknowledged) + payload};
}

QByteArray command(const QByteArray& text) {
    return char(clc_stringcmd) + text + '\0';
}

// An svc_print message whose first byte is the level and whose remaining bytes are the text.
QByteArray print(quint8 level, const QByteArray& text) {
    return message(svc_print, char(level) + text);
}

// Sets the top bit of every byte; 'a' (0x61) becomes 0xe1.
QByteArray coloured(const QByteArray& text) {
    QByteArray result = text;
    for (char& c : result)
        c = char(c | 0x80);
    return result;
}

// A frame with entity 1,500: a server whose maxentities is raised past the original 1,024.
QByteArray frameWithEntity1500() {
    QByteArray frame = frameMessage(9, 0);
    // Takes off the two-byte end of the entity list so an entity update can come before a new
    // two-byte end.
    frame.chop(2); // the entities' end
    return frame + QByteArray("\x80\x01\xdc\x05", 4) + QByteArray(2, '\0');
}

// The game's command buffer: console text is appended as it comes, and a command ends at a
// newline or at a ';' outside quotes.
QByteArrayList commandLines(const Datagrams& toGame) {
    // Joins the text of every svc_stufftext in the datagrams the game gets, in order.
    // Connectionless datagrams and datagrams that cannot be read add nothing.
    QByteArray buffer;
    for (const QByteArray& datagram : toGame) {
        MessageSpans spans;
        if (IsConnectionless(datagram) || !ReadServerMessages(datagram, spans))
            continue;
        for (const MessageSpan& span : spans)
            if (span.opcode == svc_stufftext)
                buffer += datagram.sliced(span.start + 1, span.length - 2);
    }
    QByteArrayList lines;
    QByteArray line;
    bool quoted = false;
    for (const char c : buffer) {
        // The quote toggles before the split test, so the ';' in echo "a;b" stays part of the
        // line.
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted)) {
            // Blank pieces are dropped, so "\n\n" or ";;" adds no lines.
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
            line.clear();
            continue;
        }
        line += c;
    }
    // Text after the last separator still counts as a command.
    if (!line.trimmed().isEmpty())
        lines.append(line.trimmed());
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(Step)

class FilterSessionTest : public QObject {
    Q_OBJECT

  private slots:
    // Columns: the two guard flags, texts queued for the game before the steps, the steps in
    // order, the expected output of each step, the game's console commands, and the team commands
    // the host records.
    void session_data() {
        QTest::addColumn<bool>("spamGuard");
        QTest::addColumn<bool>("nickScan");
        QTest::addColumn<QByteArrayList>("queued");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<Datagrams>("relayed");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<TeamCommands>("team");

        const QByteArray frame = frameMessage();
        const QByteArray nop(1, char(clc_nop));
        const QByteArray hook = message(svc_stufftext, "alias +hook \"cmd hook action\"\n");

        {
            // Two of the proxy's commands and one of the server's in one datagram each run whole.
            const Step s = fromServer(20, false, 10, false, frame + hook);
            // The queued texts come right after the 8-byte server header, ahead of the server's
            // messages. The one queued last comes first.
            QTest::newRow("two queued commands and a server stuff text")
                << false << false
                << QByteArrayList{"play vx/cues/incoming.wav", "echo say_team is Private"}
                << Steps{s}
                << Datagrams{s.datagram.first(8) +
                             message(svc_stufftext, "echo say_team is Private\n") +
                             message(svc_stufftext, "play vx/cues/incoming.wav\n") +
                             s.datagram.sliced(8)}
                << QByteArrayList{"echo say_team is Private", "play vx/cues/incoming.wav",
                                  "alias +hook \"cmd hook action\""}
                << TeamCommands{};
        }
        {
            const Step s =
                fromServer(20, true, 10, false, print(3, "bob: hi\n") + frameWithEntity1500());
            // With the nick scan on, the level-3 line is split into a level-2 "bob" and a level-3
            // ": hi\n". The frame holding entity 1,500 passes after it unchanged.
            QTest::newRow("entity 1,500 and a highlighted print in one datagram")
                << false << true << QByteArrayList{} << Steps{s}
                << Datagrams{s.datagram.first(8) + print(2, "bob") + print(3, ": hi\n") +
                             frameWithEntity1500()}
                << QByteArrayList{} << TeamCommands{};
        }
        {
            const Step s = fromServer(20, true, 10, false,
                                      print(3, "ann: a\x7f"
                                               "b\n") +
                                          frame);
            // The line becomes a level-2 print, every byte with its top bit set except the DEL,
            // and with one more newline.
            QTest::newRow("DEL in a chat line with the spam guard on")
                << true << false << QByteArrayList{} << Steps{s}
                << Datagrams{s.datagram.first(8) +
                             print(2, coloured("ann: a") + "\x7f" + coloured("b\n") + "\n") + frame}
                << QByteArrayList{} << TeamCommands{};
        }
        {
            // The server acknowledges the first; the second, three frames later, is new.
            const Steps steps{fromClient(10, true, 5, false, command("m: first")),
                              fromServer(6, false, 10, true, frame),
                              fromServer(7, false, 10, true, frame),
                              fromServer(8, false, 10, true, frame),
                              fromClient(11, true, 8, false, command("m: second"))};
            // Each command's payload is replaced by one clc_nop after the 10-byte header, and the
            // host records a team line for each, with the value 15.
            QTest::newRow("two commands three frames apart, both acknowledged")
                << false << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram.first(10) + nop, steps[1].datagram,
                             steps[2].datagram, steps[3].datagram,
                             steps[4].datagram.first(10) + nop}
                << QByteArrayList{}
                << TeamCommands{{15, QStringLiteral("-Nick- first")},
                                {15, QStringLiteral("-Nick- second")}};
        }
        {
            // The same words typed again once the first is acknowledged act again.
            const Steps steps{fromClient(10, true, 5, false, command("m: go")),
                              fromServer(6, false, 10, true, frame),
                              fromClient(11, true, 6, false, command("m: go"))};
            // The server's datagram 6 acknowledges 10 with its reliable flag, so the same words in
            // 11 count as new.
            QTest::newRow("the same command again after its acknowledgement")
                << false << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram.first(10) + nop, steps[1].datagram,
                             steps[2].datagram.first(10) + nop}
                << QByteArrayList{}
                << TeamCommands{{15, QStringLiteral("-Nick- go")},
                                {15, QStringLiteral("-Nick- go")}};
        }
        {
            // The server acknowledged datagram 10 without taking its reliable message (it was
            // lost on the way): the game sends it again, with its movement.
            const Steps steps{fromClient(10, true, 5, false, command("m: first")),
                              fromServer(6, false, 10, false, frame),
                              fromClient(11, true, 6, false, command("m: first") + moveMessage())};
            // Datagram 6 acknowledges 10 without its reliable flag, so 11 is read as a re-send.
            // Its command is removed, its movement is kept, and only one team line is recorded.
            QTest::newRow("a true re-send acts once")
                << false << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram.first(10) + nop, steps[1].datagram,
                             steps[2].datagram.first(10) + moveMessage()}
                << QByteArrayList{} << TeamCommands{{15, QStringLiteral("-Nick- first")}};
        }
        {
            // A zoom bind changed fov: its user info waits for acknowledgement, and the game
            // puts the next command behind it.
            const QByteArray userInfo =
                char(clc_userinfo) + QByteArray("\\fov\\30\\name\\Nick") + '\0';
            const Step s =
                fromClient(10, true, 5, false,
                           userInfo + command("say_team \"m: enemy at rail\"") + moveMessage());
            // Only the team command is taken out; the user info and the movement stay in order.
            QTest::newRow("a team line behind a user info")
                << false << false << QByteArrayList{} << Steps{s}
                << Datagrams{s.datagram.first(10) + userInfo + moveMessage()} << QByteArrayList{}
                << TeamCommands{{15, QStringLiteral("-Nick- enemy at rail")}};
        }
        {
            // Datagram 19 comes after 21 has passed: the game would drop it with what it holds.
            const Steps steps{
                fromClient(3, false, 1, false, moveMessage()),
                fromServer(21, false, 3, false, frame + QByteArray(500, char(svc_nop))),
                fromServer(19, false, 3, false, frame), fromServer(22, false, 3, false, frame)};
            // Neither 21, padded with 500 nops, nor the older 19 gets the queued echo; it first
            // goes out in 22, ahead of the frame.
            QTest::newRow("no injection into a stale datagram")
                << false << false << QByteArrayList{"echo hi"} << steps
                << Datagrams{steps[0].datagram, steps[1].datagram, steps[2].datagram,
                             steps[3].datagram.first(8) + message(svc_stufftext, "echo hi\n") +
                                 frame}
                << QByteArrayList{"echo hi"} << TeamCommands{};
        }
        {
            // The game acknowledges 5 without its reliable message (lost): the server sends the
            // line again, and the game has never shown it.
            const Steps steps{fromServer(5, true, 2, false, print(2, "ann: hi\n") + frame),
                              fromClient(3, false, 5, false, moveMessage()),
                              fromServer(6, true, 3, false, print(2, "ann: hi\n") + frame)};
            // The game's acknowledgement of 5 has no reliable flag, so the same line in 6 passes
            // untouched.
            QTest::newRow("a re-sent server line is no repeat")
                << true << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram, steps[1].datagram, steps[2].datagram}
                << QByteArrayList{} << TeamCommands{};
        }
        {
            // Taken and acknowledged, the same line again is a repeat.
            const Steps steps{fromServer(5, true, 2, false, print(2, "ann: hi\n") + frame),
                              fromClient(3, false, 5, true, moveMessage()),
                              fromServer(6, true, 3, false, print(2, "ann: hi\n") + frame)};
            // With the reliable flag acknowledged, the repeated print is removed and only the
            // frame stays behind the header.
            QTest::newRow("a repeated server line after its acknowledgement")
                << true << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram, steps[1].datagram,
                             steps[2].datagram.first(8) + frame}
                << QByteArrayList{} << TeamCommands{};
        }
        {
            // Yamagi Quake 2 sends its disconnect without the zero byte, three times.
            const QByteArray disconnect("\x04"
                                        "disconnect");
            const Steps steps{fromClient(30, false, 9, false, disconnect),
                              fromClient(31, false, 9, false, disconnect),
                              fromClient(32, false, 9, false, disconnect)};
            // All three datagrams pass unchanged, and the host records exactly one team line, with
            // the value 128, across the three.
            QTest::newRow("the game's own disconnect")
                << false << false << QByteArrayList{} << steps
                << Datagrams{steps[0].datagram, steps[1].datagram, steps[2].datagram}
                << QByteArrayList{} << TeamCommands{{128, QStringLiteral("(Nick has returned)")}};
        }
        {
            // With its sound off the game has no play command and forwards the cue.
            const Step s =
                fromClient(10, true, 5, false, command("play vx/team/go.wav") + moveMessage());
            // The play command is removed and the movement kept, with no team line recorded.
            QTest::newRow("a cue the game forwards")
                << false << false << QByteArrayList{} << Steps{s}
                << Datagrams{s.datagram.first(10) + moveMessage()} << QByteArrayList{}
                << TeamCommands{};
        }
    }
    void session() {
        QFETCH(bool, spamGuard);
        QFETCH(bool, nickScan);
        QFETCH(QByteArrayList, queued);
        QFETCH(Steps, steps);
        QFETCH(Datagrams, relayed);
        QFETCH(QByteArrayList, lines);
        QFETCH(TeamCommands, team);
        ProxyFixture f;
        f.app.m_bSpamGuard = spamGuard;
        f.app.m_bNickScan = nickScan;
        f.app.m_bInGame = 1;
        f.app.m_bClientInPlay = 1;
        f.app.m_strNick = QStringLiteral("Nick");
        f.host.teamList = QStringList{QStringLiteral("Nick"), QStringLiteral("Bob")};
        // Queued before any step, so the first server datagram that can carry them gets them.
        for (const QByteArray& text : queued)
            f.queue.QueueToClient(svc_stufftext, text);
        Datagrams out;
        Datagrams toGame;
        for (const Step& step : steps) {
            // A result with no value means the datagram goes on as it came, which value_or records
            // as the output.
            const auto result = step.fromClient ? FilterClientPacket(f.ctx, step.datagram)
                                                : FilterServerPacket(f.ctx, step.datagram);
            out.append(result.value_or(step.datagram));
            if (!step.fromClient)
                toGame.append(out.back());
        }
        QCOMPARE(out, relayed);
        QCOMPARE(commandLines(toGame), lines);
        QCOMPARE(f.host.teamCommands, team);
    }
};

QTEST_GUILESS_MAIN(FilterSessionTest)
#include "FilterSessionTest.moc"
