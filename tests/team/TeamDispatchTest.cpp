/*
 * Runs team-message dispatch and the outgoing team commands against TeamFixture's
 * RecordingTeamHost in place of a window and sockets. Each test builds links with addLink, either
 * anonymous or under a nick that is also added to the team list. It then feeds bytes through
 * dispatch(), or calls SendHello, SendTeamCommand, GetServer, DropTeammate or RequestServer.
 * Checks look at what the host recorded: lines shown and their TTS state, bytes written to each
 * link, team-list entries, notices, mIRC commands, and which links are still listed. Two fixtures
 * can stand for two copies, with the bytes one writes fed into the other.
 */
#include "team/TeamDispatch.h"
#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

#include "RecordingTeamHost.h"

#include <QRegularExpression>
#include <QTest>

using namespace team;
using ShownLines = QList<RecordingTeamHost::ShownLine>;
using Messages = QList<QByteArray>;

// Lets ShownLine, and so ShownLines, be used as a QTest column type; QCOMPARE uses ShownLine's
// defaulted ==.
Q_DECLARE_METATYPE(RecordingTeamHost::ShownLine)

namespace {

QByteArray message(quint8 code, const QByteArray& payload) {
    // The wire form of a team message: one code byte, then the payload.
    return char(code) + payload;
}

void dispatch(TeamFixture& f, TeamLink& link, const QByteArray& bytes) {
    // The bytes go through ReadTeamMessage first, so an empty QByteArray tests the empty-read path
    // that dispatch takes.
    const TeamMessage m = ReadTeamMessage(bytes);
    DispatchTeamMessage(f.ctx, link, m.code, m.payload);
}

} // namespace

class TeamDispatchTest : public QObject {
    Q_OBJECT

  private slots:
    // What an identified teammate's message shows, answers and whether the link stays.
    void fromTeammate_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<ShownLines>("shown");
        QTest::addColumn<Messages>("answer");
        QTest::addColumn<bool>("stays");
        // Teammate text and game chat are shown at TTS 1 with sayInChannel false. Quiet text is
        // shown with TTS switched to 0, and the end of the test shows the switch is set back
        // afterwards.
        QTest::newRow("text") << message(TC_TEXT, "-amy- hi") << false
                              << ShownLines{{"-amy- hi", 1, false}} << Messages{} << true;
        QTest::newRow("game chat") << message(TC_GAMECHAT, "-amy- go") << false
                                   << ShownLines{{"-amy- go", 1, false}} << Messages{} << true;
        QTest::newRow("quiet text") << message(TC_QUIETTEXT, "-amy- psst") << false
                                    << ShownLines{{"-amy- psst", 0, false}} << Messages{} << true;
        // A quit or drop shows a line that says who left, and that link leaves both the links list
        // and the team list.
        QTest::newRow("quit") << message(TC_QUIT, "amy") << false << ShownLines{{"(amy quit)", 1}}
                              << Messages{} << false;
        QTest::newRow("drop") << message(TC_DROP, "amy") << false
                              << ShownLines{{"(amy dropped)", 1}} << Messages{} << false;
        // The pong carries the host's typed nick text ("Typed"), not app.m_strNick.
        QTest::newRow("ping") << message(TC_PING, "x") << false << ShownLines{}
                              << Messages{message(TC_PONG, "Typed")} << true;
        // A pong for which no ping is pending is ignored quietly, and the link stays.
        QTest::newRow("pong without a ping")
            << message(TC_PONG, "amy") << false << ShownLines{} << Messages{} << true;
        // The reply depends on m_strGameServerAddr: with no game server set it is a text naming
        // the own nick, and with one set it is a post of nick, address and port.
        QTest::newRow("get server, not playing")
            << message(TC_GETSERVER, "amy") << false << ShownLines{{"(amy requested server)", 1}}
            << Messages{message(TC_TEXT, "(Nick is not playing)")} << true;
        QTest::newRow("get server, playing")
            << message(TC_GETSERVER, "amy") << true << ShownLines{{"(amy requested server)", 1}}
            << Messages{message(TC_POST, "Nick 10.0.0.5:27911")} << true;
        // TC_HELLO_REQUEST is a known code, yet on a link it counts as a bad command and drops the
        // sender.
        QTest::newRow("hello request is unlisted on a link")
            << message(TC_HELLO_REQUEST, "amy") << false
            << ShownLines{{"(amy sent bad command - Dropping)", 1}} << Messages{} << false;
        // An empty read gives an empty nick in the bad-command line.
        QTest::newRow("empty read")
            << QByteArray() << false << ShownLines{{"( sent bad command - Dropping)", 1}}
            << Messages{} << false;
        // Placeholders such as %1 in the payload must show as typed, so no QString::arg
        // substitution is applied to received text.
        QTest::newRow("placeholders stay text")
            << message(TC_QUIT, "%1%2 %") << false << ShownLines{{"(%1%2 % quit)", 1}} << Messages{}
            << false;
    }
    void fromTeammate() {
        QFETCH(QByteArray, received);
        QFETCH(bool, playing);
        QFETCH(ShownLines, shown);
        QFETCH(Messages, answer);
        QFETCH(bool, stays);
        TeamFixture f;
        f.app.m_bTTS = 1;
        f.host.nickText = QStringLiteral("Typed");
        // Playing is modelled by setting the game server address and port.
        if (playing) {
            f.app.m_strGameServerAddr = QStringLiteral("10.0.0.5");
            f.app.m_nGameServerPort = 27911;
        }
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        RecordingLink& other = f.host.addLink(QStringLiteral("bob"));
        dispatch(f, amy, received);
        QCOMPARE(f.host.shown, shown);
        QCOMPARE(amy.sent, answer);
        // Dispatch answers only the sending link; the other teammate gets nothing.
        QCOMPARE(other.sent, Messages{});
        QCOMPARE(f.host.IsLinked(&amy), stays);
        QCOMPARE(f.host.teamList,
                 stays ? QStringList({"Nick", "amy", "bob"}) : QStringList({"Nick", "bob"}));
        QCOMPARE(f.app.m_bTTS, 1);
    }

    void soundAndPost() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        // Three codes, the two plain numbers and TC_SOUND, must each play the payload as a sound
        // cue without showing a line.
        for (quint8 code : {quint8(9), quint8(10), TC_SOUND})
            dispatch(f, amy, message(code, "team\\go.wav"));
        QCOMPARE(f.host.soundCues, QStringList(3, QStringLiteral("team\\go.wav")));
        QVERIFY(f.host.shown.isEmpty());
        dispatch(f, amy, message(TC_POST, "amy 10.1.2.3:27910 extra"));
        dispatch(f, amy, message(TC_POST, "amy"));
        // The server text is everything after the poster's nick and one blank, extra words
        // included, and a post of the nick alone gives an empty text.
        QCOMPARE(f.host.serverTexts, (QStringList{"10.1.2.3:27910 extra", ""}));
        QCOMPARE(f.host.shown,
                 (ShownLines{{"(amy posted server)", 0}, {"(amy posted server)", 0}}));
    }

    // A first hello that passes the password test for a teammate linked already: the link
    // that replaces the earlier one is answered but neither listed again nor announced; a
    // refused one is neither answered nor kept.
    void helloOfALinkedTeammate_data() {
        QTest::addColumn<int>("admission");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QStringList>("teamList");
        QTest::addColumn<int>("answers");
        QTest::addColumn<ShownLines>("shown");
        // Admission goes in as int, since the column is an int, and is cast back in the test. Only
        // New adds a team-list entry and shows a joined line; Replaces answers but stays quiet.
        QTest::newRow("new") << int(TeamHost::Admission::New) << true
                             << QStringList{"Nick", "amy"} << 1
                             << ShownLines{{"(amy joined)", 0}};
        QTest::newRow("replaces") << int(TeamHost::Admission::Replaces) << true
                                  << QStringList{"Nick"} << 1 << ShownLines{};
        QTest::newRow("refused") << int(TeamHost::Admission::Refused) << false
                                 << QStringList{"Nick"} << 0 << ShownLines{};
    }
    void helloOfALinkedTeammate() {
        QFETCH(int, admission);
        QFETCH(bool, kept);
        QFETCH(QStringList, teamList);
        QFETCH(int, answers);
        QFETCH(ShownLines, shown);
        TeamFixture f;
        f.host.admission = TeamHost::Admission(admission);
        RecordingLink& link = f.host.addLink();
        dispatch(f, link, message(TC_HELLO, "amy,marzipo,10.0.0.7:2791"));
        QCOMPARE(f.host.IsLinked(&link), kept);
        // A refused link keeps no nick, because the host's AdmitLink forgets it.
        QCOMPARE(link.m_strPeerNick, kept ? QStringLiteral("amy") : QString());
        QCOMPARE(f.host.teamList, teamList);
        QCOMPARE(int(link.sent.size()), answers);
        QCOMPARE(f.host.shown, shown);
        // Refusal is not a wrong password, so no notice is raised.
        QVERIFY(f.host.notices.isEmpty());
    }

    // A team line or posted server that came through IRC a moment before is not taken again
    // from the link; the same line again by link is.
    void secondCopyFromTheOtherWayIsDropped() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        // The IRC copies are recorded first, at the same tick as the link copies that follow, so
        // those count as second copies.
        QVERIFY(f.host.FirstCopy(true, TC_TEXT, QStringLiteral("-amy- hi")));
        QVERIFY(f.host.FirstCopy(true, TC_POST, QStringLiteral("amy 10.1.2.3:27910")));
        dispatch(f, amy, message(TC_TEXT, "-amy- hi"));
        dispatch(f, amy, message(TC_POST, "amy 10.1.2.3:27910"));
        QVERIFY(f.host.shown.isEmpty());
        QVERIFY(f.host.serverTexts.isEmpty());
        // The filter drops only one later copy: a second copy of the same line over the link is
        // shown.
        dispatch(f, amy, message(TC_TEXT, "-amy- hi"));
        QCOMPARE(f.host.shown, (ShownLines{{"-amy- hi", 0, false}}));
        QVERIFY(f.host.IsLinked(&amy));
    }

    void firstHello_data() {
        QTest::addColumn<QString>("hello");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("nick");
        QTest::newRow("right password") << "amy,marzipo,10.0.0.7:2791" << true << "amy";
        QTest::newRow("other password") << "amy,marzipan,10.0.0.7:2791" << false << "amy";
        QTest::newRow("password differs in case") << "amy,Marzipo,10.0.0.7:2791" << false << "amy";
        // Fields are cut at commas, so "a,my,…" reads nick "a" with password "my" and is refused.
        QTest::newRow("comma in the nick") << "a,my,marzipo,10.0.0.7:2791" << false << "a";
        // With no commas the whole payload is taken as the nick, and the password is missing, so
        // this is a bad password.
        QTest::newRow("no separators") << "amy" << false << "amy";
        QTest::newRow("no nick") << ",marzipo,10.0.0.7:2791" << false << "";
        QTest::newRow("placeholders in the nick")
            << "a%1b%2,marzipo,10.0.0.7:2791" << true << "a%1b%2";
    }
    void firstHello() {
        QFETCH(QString, hello);
        QFETCH(bool, accepted);
        QFETCH(QString, nick);
        TeamFixture f;
        RecordingLink& link = f.host.addLink();
        dispatch(f, link, message(TC_HELLO, hello.toLatin1()));
        QCOMPARE(f.host.IsLinked(&link), accepted);
        if (accepted) {
            QCOMPARE(link.m_strPeerNick, nick);
            QCOMPARE(link.m_strPeerAddr, QStringLiteral("10.0.0.7"));
            // The third hello field gives the peer's address and port.
            QCOMPARE(link.m_nPeerPort, 2791);
            QCOMPARE(f.host.teamList, (QStringList{"Nick", nick}));
            // The answer is this copy's own hello, built from the fixture's nick, password, own
            // address and listen port.
            QCOMPARE(link.sent, Messages{message(TC_HELLO, "Nick,marzipo,127.0.0.1:2791")});
            QCOMPARE(f.host.shown.value(0).line, QStringLiteral("(") + nick + " joined)");
            QCOMPARE(f.host.shown.size(), 1);
            QVERIFY(f.host.notices.isEmpty());
        } else {
            QCOMPARE(f.host.teamList, QStringList{"Nick"});
            QCOMPARE(link.sent, Messages{});
            QVERIFY(f.host.shown.isEmpty());
            // A refused first hello goes to the host's WrongPassword, which raises a throttle
            // notice and forgets the link.
            QCOMPARE(f.host.notices, QStringList{"(Bad password from " + nick + ")"});
        }
    }

    // Anyone who connects can send a hello: the notice stays in the chat log, on one line, with
    // the nick cut short.
    void badPasswordNoticeIsShort_data() {
        QTest::addColumn<QByteArray>("nick");
        QTest::addColumn<QString>("notice");
        QTest::newRow("32 characters")
            << QByteArray(32, 'n') << "(Bad password from " + QString(32, u'n') + ")";
        QTest::newRow("100 kB") << QByteArray(100000, 'n')
                                << "(Bad password from " + QString(32, u'n') + "...)";
        // CR and LF each become a blank, which gives the two blanks in "eve  -bob- fake", so the
        // notice stays on one line.
        QTest::newRow("line breaks")
            << QByteArray("eve\r\n-bob- fake") << "(Bad password from eve  -bob- fake)";
    }
    void badPasswordNoticeIsShort() {
        QFETCH(QByteArray, nick);
        QFETCH(QString, notice);
        TeamFixture f;
        // TTS and IRC are both on, to show that the notice is neither spoken in the channel nor
        // sent as an mIRC command.
        f.app.m_bTTS = 1;
        f.app.m_bIrc = 1;
        RecordingLink& link = f.host.addLink();
        // The payload is passed to DispatchTeamMessage directly, so the 100 kB nick is not cut by
        // message framing.
        DispatchTeamMessage(f.ctx, link, TC_HELLO, nick + ",wrong,10.0.0.7:2791");
        QCOMPARE(f.host.notices, QStringList{notice});
        QVERIFY(f.host.shown.isEmpty());
        QVERIFY(f.host.mircCommands.isEmpty());
        QVERIFY(!f.host.IsLinked(&link));
    }

    // Before its hello a link is heard for nothing else, and it stays: the hello that follows
    // still identifies it.
    void anonymousLinkIsHeardOnlyForItsHello_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("text") << message(TC_TEXT, "-mallory- fake line");
        QTest::newRow("game chat") << message(TC_GAMECHAT, "-mallory- go");
        QTest::newRow("quiet text") << message(TC_QUIETTEXT, "x");
        QTest::newRow("sound") << message(TC_SOUND, "team\\go.wav");
        QTest::newRow("quit") << message(TC_QUIT, "mallory");
        QTest::newRow("drop") << message(TC_DROP, "mallory");
        QTest::newRow("ping") << message(TC_PING, "x");
        QTest::newRow("pong") << message(TC_PONG, "x");
        QTest::newRow("post") << message(TC_POST, "mallory 10.6.6.6:27910");
        QTest::newRow("get server") << message(TC_GETSERVER, "mallory");
        QTest::newRow("hello request") << message(TC_HELLO_REQUEST, "mallory");
        // 200 is used here only as a code that no case handles.
        QTest::newRow("unlisted") << message(200, "mallory");
        QTest::newRow("empty read") << QByteArray();
    }
    void anonymousLinkIsHeardOnlyForItsHello() {
        QFETCH(QByteArray, received);
        TeamFixture f;
        // A game server is set and a ping is pending, so a get-server request or a pong on this
        // link would have had a visible effect had it been heard.
        f.app.m_strGameServerAddr = QStringLiteral("10.0.0.5");
        RecordingLink& link = f.host.addLink();
        f.pendingPings.append({&link, 0});
        dispatch(f, link, received);
        QVERIFY(f.host.IsLinked(&link));
        QVERIFY(f.host.shown.isEmpty() && f.host.notices.isEmpty());
        QVERIFY(f.host.soundCues.isEmpty() && f.host.serverTexts.isEmpty());
        QCOMPARE(link.sent, Messages{});
        // A pong from an anonymous link does not clear its pending ping.
        QCOMPARE(f.pendingPings.size(), 1);
        dispatch(f, link, message(TC_HELLO, "amy,marzipo,10.0.0.7:2791"));
        QCOMPARE(link.m_strPeerNick, QStringLiteral("amy"));
        QCOMPARE(f.host.shown, (ShownLines{{"(amy joined)", 0}}));
    }

    // Text typed by the user or sent by a teammate is carried as it stands, placeholders and all.
    void identityCarriesTextAsTyped_data() {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("password");
        QTest::newRow("%1 in the nick") << "a%1b"
                                        << "marzipo";
        QTest::newRow("%1 in the password") << "Nick"
                                            << "50%1off";
        QTest::newRow("%2 and %1 in both") << "%2%1"
                                           << "%1%2";
        QTest::newRow("lone percent signs") << "100%"
                                            << "%";
    }
    void identityCarriesTextAsTyped() {
        QFETCH(QString, nick);
        QFETCH(QString, password);
        TeamFixture connecting;
        TeamFixture accepting;
        // Both copies share one password. Only the connecting copy's nick changes; the accepting
        // copy keeps the fixture's "Nick".
        for (TeamFixture* f : {&connecting, &accepting})
            f->app.m_strPassword = password;
        connecting.app.m_strNick = nick;
        RecordingLink& out = connecting.host.addLink();
        RecordingLink& in = accepting.host.addLink();
        SendHello(connecting.ctx, out);
        // The hello writes nick, password and address:port joined by commas, exactly as typed.
        QCOMPARE(out.sent.value(0),
                 message(TC_HELLO, (nick + ',' + password + ",127.0.0.1:2791").toLatin1()));
        // The accepting copy tests the password, lists the nick and answers; the connecting copy
        // tests the answer.
        dispatch(accepting, in, out.sent.value(0));
        QCOMPARE(accepting.host.teamList, (QStringList{"Nick", nick}));
        dispatch(connecting, out, in.sent.value(0));
        // Entry 0 is this copy's own nick and entry 1 is the accepting copy, which is also named
        // "Nick".
        QCOMPARE(connecting.host.teamList, (QStringList{"Nick", "Nick"}));
        QCOMPARE(connecting.host.shown, (ShownLines{{"(Nick joined)", 0}}));
        QCOMPARE(accepting.host.shown, (ShownLines{{"(" + nick + " joined)", 0}}));
    }

    // Both copies compare the bytes that were typed: Windows-1252 where the password fits it (as a
    // Windows copy sends it), UTF-8 otherwise, never a row of question marks.
    void passwordsInAnyAlphabet_data() {
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QByteArray>("onTheWire");
        QTest::addColumn<bool>("linked");
        QTest::newRow("cyrillic, same") << QStringLiteral("Пароль") << QStringLiteral("Пароль")
                                        << QStringLiteral("Пароль").toUtf8() << true;
        QTest::newRow("cyrillic, same length, other letters")
            << QStringLiteral("Пароль") << QStringLiteral("Тестик")
            << QStringLiteral("Тестик").toUtf8() << false;
        QTest::newRow("accents stay Windows-1252")
            << QStringLiteral("Crème brûlée") << QStringLiteral("Crème brûlée")
            << QByteArray("Cr\xe8me br\xfbl\xe9"
                          "e")
            << true;
        QTest::newRow("euro sign is Windows-1252")
            << QStringLiteral("5€") << QStringLiteral("5€") << QByteArray("5\x80") << true;
        QTest::newRow("mixed alphabets") << QStringLiteral("pw-Ωmega") << QStringLiteral("pw-Ωmega")
                                         << QStringLiteral("pw-Ωmega").toUtf8() << true;
        QTest::newRow("outside the basic plane")
            << QStringLiteral("go🙂") << QStringLiteral("go🙂")
            << QStringLiteral("go🙂").toUtf8() << true;
        QTest::newRow("question marks are not the cyrillic password")
            << QStringLiteral("Пароль") << QStringLiteral("??????") << QByteArray("??????")
            << false;
    }
    void passwordsInAnyAlphabet() {
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QByteArray, onTheWire);
        QFETCH(bool, linked);
        TeamFixture connecting;
        TeamFixture accepting;
        // The connecting copy sends theirs and the accepting copy compares it with ours.
        connecting.app.m_strPassword = theirs;
        accepting.app.m_strPassword = ours;
        connecting.app.m_strNick = QStringLiteral("amy");
        RecordingLink& out = connecting.host.addLink();
        RecordingLink& in = accepting.host.addLink();
        SendHello(connecting.ctx, out);
        // The expected bytes come from the row: Windows-1252 bytes when the password fits that
        // code page, UTF-8 when it does not.
        QCOMPARE(out.sent.value(0), message(TC_HELLO, "amy," + onTheWire + ",127.0.0.1:2791"));
        dispatch(accepting, in, out.sent.value(0));
        QCOMPARE(accepting.host.IsLinked(&in), linked);
        const QStringList listed = linked ? QStringList{"Nick", "amy"} : QStringList{"Nick"};
        QCOMPARE(accepting.host.teamList, listed);
        // A refused hello gets no answer, so there is nothing to feed back to the connecting copy.
        if (!linked)
            return;
        // The answer carries the same bytes, and the connecting copy takes it.
        dispatch(connecting, out, in.sent.value(0));
        QCOMPARE(connecting.host.teamList, (QStringList{"Nick", "Nick"}));
    }

    void getServerAnswerCarriesTheServerAsSet() {
        TeamFixture f;
        f.app.m_strNick = QStringLiteral("a%1b");
        f.app.m_strGameServerAddr = QStringLiteral("host%1%2");
        f.app.m_nGameServerPort = 27911;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        // The requester's "%1" shows as typed in the line, and the post carries nick and server
        // with their placeholders kept.
        dispatch(f, amy, message(TC_GETSERVER, "%1"));
        QCOMPARE(amy.sent, Messages{message(TC_POST, "a%1b host%1%2:27911")});
        QCOMPARE(f.host.shown, (ShownLines{{"(%1 requested server)", 0}}));
    }

    // A refused hello leaves an entry of the same name, someone else's, where it is.
    void refusedHelloKeepsAnotherTeammatesEntry() {
        TeamFixture f;
        f.host.addLink(QStringLiteral("amy"));
        RecordingLink& stranger = f.host.addLink();
        // The stranger's hello claims amy's nick with a wrong password. The refusal must not
        // remove the entry that belongs to amy's link.
        dispatch(f, stranger, message(TC_HELLO, "amy,wrong,10.0.0.9:2791"));
        QVERIFY(!f.host.IsLinked(&stranger));
        QCOMPARE(f.host.teamList, (QStringList{"Nick", "amy"}));
    }

    void laterHello_data() {
        QTest::addColumn<QString>("hello");
        QTest::addColumn<QStringList>("teamList");
        QTest::addColumn<ShownLines>("shown");
        // Once a link is identified, its hello is not tested for a password and draws no answer.
        // Only a nick change counts.
        QTest::newRow("same nick")
            << "amy,whatever" << QStringList{"Nick", "amy", "bob"} << ShownLines{};
        // The old entry is removed and the new nick is added at the end, and the change is shown
        // with TTS on.
        QTest::newRow("new nick moves to the end")
            << "amelia,x,y:1" << QStringList{"Nick", "bob", "amelia"}
            << ShownLines{{"(amy changed nick to amelia)", 1}};
        // An empty nick in a later hello is ignored, and the link keeps its entry.
        QTest::newRow("no nick") << ",marzipo" << QStringList{"Nick", "amy", "bob"} << ShownLines{};
    }
    void laterHello() {
        QFETCH(QString, hello);
        QFETCH(QStringList, teamList);
        QFETCH(ShownLines, shown);
        TeamFixture f;
        f.app.m_bTTS = 1;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        f.host.addLink(QStringLiteral("bob"));
        dispatch(f, amy, message(TC_HELLO, hello.toLatin1()));
        QCOMPARE(f.host.teamList, teamList);
        QCOMPARE(f.host.shown, shown);
        QCOMPARE(amy.sent, Messages{});
        QVERIFY(f.host.IsLinked(&amy));
    }

    void pongAnswersThePingsOfItsLinkOnly() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        RecordingLink& bob = f.host.addLink(QStringLiteral("bob"));
        // amy has two pending pings and bob one between them. A pong from amy clears both of amy's
        // and shows one reply line for each.
        f.pendingPings = {{&amy, 0}, {&bob, 0}, {&amy, 0}};
        dispatch(f, amy, message(TC_PONG, "amy"));
        QCOMPARE(f.pendingPings.size(), 1);
        QCOMPARE(f.pendingPings[0].socket, static_cast<TeamLink*>(&bob));
        QCOMPARE(f.host.shown.size(), 2);
        // The regex is anchored at both ends, so each line must be exactly the reply text with a
        // whole number of milliseconds.
        const QRegularExpression reply(QStringLiteral("^amy's ping reply: \\d+ ms$"));
        for (const auto& line : f.host.shown)
            QVERIFY2(reply.match(line.line).hasMatch(), qPrintable(line.line));
    }

    // A link that has left the list (its close ran first) is not acted on.
    void messageOnAForgottenLinkIsDropped() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        // ForgetLink takes the link out of the host's list, so IsLinked is false, as it would be
        // if the close had run first.
        f.host.ForgetLink(&amy);
        dispatch(f, amy, message(TC_TEXT, "-amy- late"));
        dispatch(f, amy, message(TC_PING, "x"));
        QVERIFY(f.host.shown.isEmpty());
        QCOMPARE(amy.sent, Messages{});
    }

    void sendTeamCommandReachesIdentifiedLinksAndTheRelay() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        RecordingLink& anonymous = f.host.addLink();
        RecordingLink& bob = f.host.addLink(QStringLiteral("bob"));
        f.host.ircRelayList = QStringList{"Carol", "dave"};
        // The "%1" in the command is sent as typed, both on links and in the relay commands.
        SendTeamCommand(f.ctx, TC_TEXT, QStringLiteral("-Nick- %1 hi"));
        const QByteArray line = message(TC_TEXT, "-Nick- %1 hi");
        QCOMPARE(amy.sent, Messages{line});
        QCOMPARE(bob.sent, Messages{line});
        // An anonymous link is not a teammate yet, so it is skipped.
        QCOMPARE(anonymous.sent, Messages{});
        // Each relay entry gets one /vx.teamcmd line, in list order, with the code carried as a
        // character before the payload.
        QCOMPARE(f.host.mircCommands,
                 // The code byte 128 is the euro sign in Windows-1252.
                 (QStringList{QStringLiteral("/vx.teamcmd Carol \u20AC-Nick- %1 hi"),
                              QStringLiteral("/vx.teamcmd dave \u20AC-Nick- %1 hi")}));
    }

    // A relay entry whose identity names an identified link gets the message by that link only.
    void relayEntriesReachedByALinkAreSkipped_data() {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("throughIrc");
        // An entry is skipped only when its identity matches an identified link's nick, address
        // and port exactly. Case counts in the nick, and an anonymous link's address never counts.
        QTest::newRow("the link's identity") << "amy,10.0.0.5:2791" << false;
        QTest::newRow("no identity told") << "" << true;
        QTest::newRow("another nick") << "amelia,10.0.0.5:2791" << true;
        QTest::newRow("another address") << "amy,10.0.0.6:2791" << true;
        QTest::newRow("another port") << "amy,10.0.0.5:2792" << true;
        QTest::newRow("the nick in other case") << "Amy,10.0.0.5:2791" << true;
        QTest::newRow("the anonymous link's address") << ",10.0.0.7:2791" << true;
    }
    void relayEntriesReachedByALinkAreSkipped() {
        QFETCH(QString, identity);
        QFETCH(bool, throughIrc);
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        amy.m_strPeerAddr = QStringLiteral("10.0.0.5");
        amy.m_nPeerPort = 2791;
        RecordingLink& anonymous = f.host.addLink();
        anonymous.m_strPeerAddr = QStringLiteral("10.0.0.7");
        anonymous.m_nPeerPort = 2791;
        f.host.ircRelayList = QStringList{"Amy_irc", "carol"};
        f.host.ircIdentities["Amy_irc"] = identity;
        // carol names no link, so in every row carol is reached through IRC.
        f.host.ircIdentities["carol"] = QStringLiteral("carol,10.0.0.9:2791");
        SendTeamCommand(f.ctx, TC_TEXT, QStringLiteral("-Nick- hi"));
        QCOMPARE(amy.sent, Messages{message(TC_TEXT, "-Nick- hi")});
        QStringList expected{QStringLiteral("/vx.teamcmd carol \u20AC-Nick- hi")};
        // prepend keeps the expected list in relay-list order, where Amy_irc comes before carol.
        if (throughIrc)
            expected.prepend(QStringLiteral("/vx.teamcmd Amy_irc \u20AC-Nick- hi"));
        QCOMPARE(f.host.mircCommands, expected);
    }

    // A new nick is announced with a hello, and every relay entry, linked or not, also learns the
    // identity the links now know this copy by.
    void helloAlsoTellsEveryRelayEntryTheIdentity() {
        TeamFixture f;
        // The identity line takes its port from m_nMyPort.
        f.app.m_nMyPort = 2791;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        amy.m_strPeerAddr = QStringLiteral("10.0.0.5");
        amy.m_nPeerPort = 2791;
        f.host.ircRelayList = QStringList{"Amy_irc", "carol"};
        f.host.ircIdentities["Amy_irc"] = QStringLiteral("amy,10.0.0.5:2791");
        SendTeamCommand(f.ctx, TC_HELLO, QStringLiteral("Nick,marzipo,127.0.0.1:2791"));
        QCOMPARE(amy.sent, Messages{message(TC_HELLO, "Nick,marzipo,127.0.0.1:2791")});
        // Code 129 is an undefined byte of Windows-1252, carried as U+0081; 138 is U+0160.
        QCOMPARE(f.host.mircCommands,
                 (QStringList{QStringLiteral("/vx.teamcmd carol \u0081Nick,marzipo,127.0.0.1:2791"),
                              QStringLiteral("/vx.teamcmd Amy_irc \u0160Nick,127.0.0.1:2791"),
                              QStringLiteral("/vx.teamcmd carol \u0160Nick,127.0.0.1:2791")}));
    }

    // A sealed link proved the password in its key exchange: its hello carries none, and
    // neither does any hello written to it; a clear link's hello still must.
    void sealedLinksHelloWithoutThePassword_data() {
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("reply");
        // A sealed link's hello needs no password, and this copy's answer on a sealed link also
        // leaves the password field empty.
        QTest::newRow("sealed, no password") << true << QByteArray("amy,,10.0.0.7:2791") << true
                                             << message(TC_HELLO, "Nick,,127.0.0.1:2791");
        QTest::newRow("sealed, any password field is ignored")
            << true << QByteArray("amy,whatever,10.0.0.7:2791") << true
            << message(TC_HELLO, "Nick,,127.0.0.1:2791");
        // Even on a sealed link a hello with no nick is refused.
        QTest::newRow("sealed, no nick")
            << true << QByteArray(",,10.0.0.7:2791") << false << QByteArray();
        // On a clear link an empty password field is a wrong password, and the link is refused.
        QTest::newRow("clear, no password")
            << false << QByteArray("amy,,10.0.0.7:2791") << false << QByteArray();
    }
    void sealedLinksHelloWithoutThePassword() {
        QFETCH(bool, sealed);
        QFETCH(QByteArray, hello);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, reply);
        TeamFixture f;
        RecordingLink& link = f.host.addLink();
        // m_bSealed is set by hand, with no key exchange, so only dispatch's handling of sealed
        // hellos is tested.
        link.m_bSealed = sealed;
        dispatch(f, link, message(TC_HELLO, hello));
        QCOMPARE(f.host.IsLinked(&link), accepted);
        QCOMPARE(link.sent, accepted ? Messages{reply} : Messages{});
        QCOMPARE(f.host.teamList, accepted ? QStringList({"Nick", "amy"}) : QStringList({"Nick"}));
    }

    void nickChangeHelloLeavesThePasswordOffSealedLinks() {
        TeamFixture f;
        RecordingLink& sealed = f.host.addLink(QStringLiteral("amy"));
        sealed.m_bSealed = true;
        RecordingLink& clear = f.host.addLink(QStringLiteral("win"));
        // One hello command is written per link: the password is cut out for the sealed link and
        // kept for the clear one.
        SendTeamCommand(f.ctx, TC_HELLO, QStringLiteral("Nick,marzipo,127.0.0.1:2791"));
        QCOMPARE(sealed.sent, Messages{message(TC_HELLO, "Nick,,127.0.0.1:2791")});
        QCOMPARE(clear.sent, Messages{message(TC_HELLO, "Nick,marzipo,127.0.0.1:2791")});
    }

    // A send that fails takes its link out of the list; the walk goes on with the next one.
    void failedSendDoesNotSkipTheNextLink() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        RecordingLink& bob = f.host.addLink(QStringLiteral("bob"));
        RecordingLink& carol = f.host.addLink(QStringLiteral("carol"));
        // bob's Send calls the host's linkFailed, which removes bob from links and the team list
        // while the walk over the links is still running.
        bob.failSends = true;
        SendTeamCommand(f.ctx, TC_TEXT, QStringLiteral("x"));
        QCOMPARE(amy.sent.size(), 1);
        // carol, right after bob, still gets the message, so the walk must not skip a link when
        // one is removed.
        QCOMPARE(carol.sent.size(), 1);
        QCOMPARE(f.host.failed, QList<TeamLink*>{&bob});
        QCOMPARE(f.host.teamList, (QStringList{"Nick", "amy", "carol"}));
    }

    // With an empty own nick, entry 0 names no one: anonymous links are not reached.
    void dropAndGetServerReachIdentifiedLinksOnly() {
        TeamFixture f;
        f.app.m_strNick.clear();
        RecordingLink& anonymous = f.host.addLink();
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        // Both own nick and argument are empty. Matching an empty name would select the anonymous
        // link, so neither call may send or drop anything.
        GetServer(f.ctx, QString());
        DropTeammate(f.ctx, QString());
        QCOMPARE(anonymous.sent, Messages{});
        QCOMPARE(amy.sent, Messages{});
        QCOMPARE(f.host.links.size(), 2);
        QVERIFY(f.host.shown.isEmpty());
    }

    void dropAndGetServerByNick() {
        TeamFixture f;
        RecordingLink& first = f.host.addLink(QStringLiteral("twin"));
        RecordingLink& second = f.host.addLink(QStringLiteral("twin"));
        // Nick matching is case-sensitive here: "TWIN" is not asked, though RemoveTeamEntry
        // compares without case.
        RecordingLink& other = f.host.addLink(QStringLiteral("TWIN"));
        GetServer(f.ctx, QStringLiteral("twin"));
        QCOMPARE(first.sent, Messages{message(TC_GETSERVER, "Nick")});
        QCOMPARE(second.sent, Messages{message(TC_GETSERVER, "Nick")});
        QCOMPARE(other.sent, Messages{});

        // TTS is on, yet the drop lines record 0 and the switch is 1 again afterwards, so drop
        // lines are shown with TTS switched off only for the call.
        f.app.m_bTTS = 1;
        DropTeammate(f.ctx, QStringLiteral("twin"));
        QCOMPARE(first.sent.last(), message(TC_DROP, "Nick"));
        QCOMPARE(second.sent.last(), message(TC_DROP, "Nick"));
        QCOMPARE(f.host.links, QList<TeamLink*>{&other});
        QCOMPARE(f.host.shown, (ShownLines{{"(Dropped twin)", 0}, {"(Dropped twin)", 0}}));
        // Each drop removes the first case-insensitive match after entry 0. Both "twin" entries
        // go, and "TWIN", whose link stays, is left.
        QCOMPARE(f.host.teamList, (QStringList{"Nick", "TWIN"}));
        QCOMPARE(f.app.m_bTTS, 1);
    }

    void requestServerAsksIdentifiedLinks_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QList<int>>("asked");
        // An empty argument asks every identified link, indexes 0 and 2, and never the anonymous
        // link at index 1.
        QTest::newRow("everyone") << "" << QList<int>{0, 2};
        QTest::newRow("one nick") << "bob" << QList<int>{2};
        QTest::newRow("nobody of that nick") << "carol" << QList<int>{};
    }
    void requestServerAsksIdentifiedLinks() {
        QFETCH(QString, argument);
        QFETCH(QList<int>, asked);
        TeamFixture f;
        QList<RecordingLink*> links{&f.host.addLink(QStringLiteral("amy")), &f.host.addLink(),
                                    &f.host.addLink(QStringLiteral("bob"))};
        // Each link is checked for either one get-server request carrying the own nick, or nothing
        // at all.
        RequestServer(f.ctx, argument);
        for (int i = 0; i < links.size(); ++i) {
            QCOMPARE(links[i]->sent,
                     asked.contains(i) ? Messages{message(TC_GETSERVER, "Nick")} : Messages{});
        }
    }
};

QTEST_GUILESS_MAIN(TeamDispatchTest)
#include "TeamDispatchTest.moc"
