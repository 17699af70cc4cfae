// The main window in this process under the offscreen platform, with real sockets on loopback.

#include "../proxy/GameMessages.h"
#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "irc/CChatLogEdit.h"
#include "platform/DdeServer.h"
#include "platform/Ipv4Endpoint.h"
#include "team/CTeamListBox.h"
#include "team/TeamCodes.h"
#include "team/TeamStatus.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

using namespace team;

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // m_runtime is handed to useRuntimeFolder, and m_work becomes the working directory, where the
    // settings file lands.
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    // cleanup resets this after each test, so the next test opens a fresh window.
    std::unique_ptr<CoreWindow> m_window;

    // The test settings carry the given nick, which shows as entry 0 of the Team list and in every
    // outgoing line.
    CTeamProxyDlg& open(const QString& bindAddress, const QString& nick = QStringLiteral("bob")) {
        windowTestSettings(nick);
        return openWindow(m_window, bindAddress);
    }

    void typeAndEnter(CTeamProxyDlg& dlg, const QString& text) {
        // Object name "1009" is the chat entry; pressing Return in it sends the line and clears
        // it.
        auto* entry = dlg.findChild<QLineEdit*>(QStringLiteral("1009"));
        entry->setText(text);
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_Return);
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void cleanup() { m_window.reset(); }

    // Every way of ending is the close sequence: the nick taken from the window, the goodbye,
    // the settings and the window's place saved.
    void everyWayOfEndingSavesTheSettings_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Exit command") << QStringLiteral("exit");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    void everyWayOfEndingSavesTheSettings() {
        QFETCH(QString, how);
        QTemporaryDir folder;
        // The ini file written below lives in this folder, which is removed when the test ends.
        QDir::setCurrent(folder.path());
        QByteArray received;
        qsizetype asked = 0;
        // InitInstance runs the window's event loop and returns only after the window closes, so
        // the work meant to happen inside it is queued to run once that loop is running.
        QTimer::singleShot(0, [&] {
            CTeamProxyDlg* dlg = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<CTeamProxyDlg*>(widget))
                    dlg = window;
            }
            QVERIFY(dlg);
            Teammate mate(QStringLiteral("127.0.4.1"), QStringLiteral("127.0.4.200"));
            linkTeammate(mate, *dlg, "amy");
            // "1003" is the nick edit. The new text is never applied here, so the close sequence
            // itself must take it from the window.
            dlg->findChild<QLineEdit*>(QStringLiteral("1003"))->setText(QStringLiteral("Renamed"));
            // A teammate is linked: the program asks first.
            EndQuestionAnswer end(QMessageBox::Ok);
            if (how == QLatin1String("exit"))
                dlg->findChild<QAction*>(QStringLiteral("32778"))->trigger();
            else if (how == QLatin1String("ctrl+q"))
                QTest::keyClick(dlg->findChild<QLineEdit*>(QStringLiteral("1009")), Qt::Key_Q,
                                Qt::ControlModifier);
            else
                dlg->close();
            // Both are read inside the lambda because end and mate are destroyed when it returns.
            asked = end.details.size();
            received = mate.drain(200);
        });
        CTeamProxyApp& app = theApp();
        QFile ini(QStringLiteral("vx.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[User]\nNICK=bob\nPASS=secret\nLISTEN=2791\nOLDSTYLE=1\n");
        ini.close();
        // A return of 0 means the close sequence finished and the settings were written.
        QCOMPARE(app.InitInstance(QString(), QHostAddress(QStringLiteral("127.0.4.1"))), 0);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        // The file holds PASS, and it must not be readable by group or others.
        QCOMPARE(ini.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(text.startsWith("[User]\nNICK="));
        // The settings, the desktop's switches and the window's size and place.
        QCOMPARE(text.count('='), 23);
        for (const char* section :
             {"[User]", "[Server]", "[Paths]", "[Client]", "[Desktop]", "[Window]"})
            QVERIFY(text.contains(section));
        // Exactly one question is asked before ending, because a teammate is linked.
        QCOMPARE(asked, 1);
        QVERIFY(text.contains("NICK=Renamed"));
        // The goodbye carries the renamed nick, which shows that the nick was taken from the
        // window before the quit was sent.
        QVERIFY(received.startsWith(char(TC_QUIT) + QByteArray("Renamed")));
        // This goes back to the shared work folder before the temporary folder is deleted.
        QDir::setCurrent(m_work.path());
    }

    void occupiedUdpPortsAreReported() {
        QUdpSocket holder;
        // The port is held before the window opens, so the window's bind fails.
        QVERIFY(holder.bind(QHostAddress(QStringLiteral("127.0.4.2")), 27909));
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.2"));
        QVERIFY(chatLog(dlg).contains(QStringLiteral(
            "(Cannot use UDP port 27909: the address is already in use [WSAEADDRINUSE])")));
        // Only the port that is in use is reported.
        QVERIFY(!chatLog(dlg).contains(QStringLiteral("27901")));
    }

    void windowChatLinesAndCommands() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.3"));
        Teammate amy(QStringLiteral("127.0.4.3"), QStringLiteral("127.0.4.201"));
        linkTeammate(amy, dlg, "amy");

        typeAndEnter(dlg, QStringLiteral("hello all"));
        // A typed line goes to teammates as TC_TEXT, prefixed with the own nick between dashes.
        QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("-bob- hello all"));
        QVERIFY(dlg.findChild<QLineEdit*>(QStringLiteral("1009"))->text().isEmpty());

        // Upper-case /W captures the next line: an address in it becomes the server text, with
        // 27910 added when no port is given, and nothing is sent.
        typeAndEnter(dlg, QStringLiteral("/W amy"));
        typeAndEnter(dlg, QStringLiteral("meet at 10.0.0.1 now"));
        QVERIFY(chatLog(dlg).endsWith(QStringLiteral("meet at 10.0.0.1 now\n(Captured server)")));
        QCOMPARE(dlg.core().m_strServerText, QStringLiteral("10.0.0.1:27910"));
        QCOMPARE(amy.drain(), QByteArray());

        // Lower-case /w asks the named teammate for its server, sending the own nick.
        typeAndEnter(dlg, QStringLiteral("/w amy"));
        QCOMPARE(amy.receive(), char(TC_GETSERVER) + QByteArray("bob"));

        typeAndEnter(dlg, QStringLiteral("/N Rob"));
        // A new nick is announced as a new hello carrying nick, password and own listen address,
        // and it replaces entry 0.
        QCOMPARE(amy.receive(), char(TC_HELLO) + QByteArray("Rob,secret,127.0.4.3:2791"));
        QCOMPARE(dlg.m_teamList->item(0)->text(), QStringLiteral("Rob"));
        QCOMPARE(chatLog(dlg).count(QStringLiteral("(bob changed nick to Rob)")), 1);

        // A line too long for one message is cut so that it and its zero byte fit one read, so
        // the teammate keeps the link.
        typeAndEnter(dlg, QString(600, u'x'));
        const QByteArray cut = amy.receive();
        // The message is 511 bytes: one code byte plus 510 bytes of text. With its zero byte it
        // makes 512.
        QCOMPARE(cut.size(), 511);
        QVERIFY(cut.startsWith(char(TC_TEXT) + QByteArray("-Rob- xxx")));
        QVERIFY(!amy.closed());
    }

    void nickTakenOverByAnIdentityLineIsStillAnnounced() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.10"));
        Teammate amy(QStringLiteral("127.0.4.10"), QStringLiteral("127.0.4.208"));
        linkTeammate(amy, dlg, "amy");
        dlg.findChild<QLineEdit*>(QStringLiteral("1003"))->setText(QStringLiteral("rob"));
        // The identity now already holds "rob", yet ApplyNick below must still see a change from
        // the nick it shows.
        theApp().BuildIdentity(); // as any IPC transaction does
        dlg.ApplyNick();
        QCOMPARE(amy.receive(), char(TC_HELLO) + QByteArray("rob,secret,127.0.4.10:2791"));
        QCOMPARE(dlg.m_teamList->item(0)->text(), QStringLiteral("rob"));
        QVERIFY(chatLog(dlg).contains(QStringLiteral("(bob changed nick to rob)")));
    }

    void blankNickIsRefused() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.4"));
        Teammate amy(QStringLiteral("127.0.4.4"), QStringLiteral("127.0.4.206"));
        linkTeammate(amy, dlg, "amy");
        dlg.findChild<QLineEdit*>(QStringLiteral("1003"))->setText(QString());
        // BoxCloser records the text of each message box and closes it, so a box cannot block the
        // test.
        BoxCloser boxes;
        dlg.ApplyNick();
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Nickname must not be blank")});
        QCOMPARE(dlg.m_teamList->item(0)->text(), QStringLiteral("bob"));
        // A refused nick sends nothing to linked teammates.
        QCOMPARE(amy.drain(), QByteArray());
    }

    void leavingTheServerEditValidates_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("refused");
        // A blank between address and port becomes a colon.
        QTest::newRow("dotted") << "10.0.0.5 27911"
                                << "10.0.0.5:27911" << false;
        // A host name is resolved, and the default port 27910 is added.
        QTest::newRow("host name") << "localhost"
                                   << "127.0.0.1:27910" << false;
        QTest::newRow("host name and port") << "localhost:27960"
                                            << "127.0.0.1:27960" << false;
        QTest::newRow("unknown name") << "no-such-host.invalid"
                                      << "127.0.0.1:27910" << true;
    }
    void leavingTheServerEditValidates() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, refused);
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.7"));
        auto* server = dlg.findChild<QLineEdit*>(QStringLiteral("1001"));
        server->setFocus();
        QTRY_VERIFY(server->hasFocus());
        server->setText(typed);
        BoxCloser boxes;
        // Moving focus out of the server edit is what starts the check; resolving may take a
        // moment, so the results are awaited with QTRY.
        dlg.findChild<QLineEdit*>(QStringLiteral("1009"))->setFocus();
        QTRY_COMPARE(server->text(), shown);
        QTRY_COMPARE(boxes.texts.contains(QStringLiteral("Invalid server address")), refused);
    }

    void listenPortChangeAsksFirst() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.8"));
        Teammate amy(QStringLiteral("127.0.4.8"), QStringLiteral("127.0.4.207"));
        linkTeammate(amy, dlg, "amy");
        // ApplyListenPort blocks in its question box, so the button is clicked 50 ms later from a
        // queued timer.
        auto answer = [](QMessageBox::StandardButton button) {
            QTimer::singleShot(50, [button] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                        box->button(button)->click();
                }
            });
        };
        answer(QMessageBox::Cancel);
        // Cancel keeps the old port in the title and keeps the one link.
        QVERIFY(!dlg.ApplyListenPort(2792, true));
        QCOMPARE(dlg.windowTitle(), QStringLiteral(u"Vexbridge \u2014 127.0.4.8:2791"));
        QCOMPARE(dlg.core().m_peerSockets.size(), 1);
        QCOMPARE(amy.drain(), QByteArray());

        answer(QMessageBox::Ok);
        QVERIFY(dlg.ApplyListenPort(2792, true));
        QCOMPARE(dlg.windowTitle(), QStringLiteral(u"Vexbridge \u2014 127.0.4.8:2792"));
        // Ok says goodbye to each teammate, drops every link, shrinks the list to the own nick and
        // listens on the new port.
        QCOMPARE(amy.receive(), char(TC_QUIT) + QByteArray("bob"));
        QVERIFY(dlg.core().m_peerSockets.isEmpty());
        QCOMPARE(dlg.m_teamList->Entries(), QStringList{QStringLiteral("bob")});
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.4.8"), 2792);
        QVERIFY(probe.waitForConnected(2000));
    }

    void preferencesCommandAppliesTheDialog() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.9"));
        CTeamProxyApp& app = theApp();
        // Fills the dialog when it opens, then presses OK; the listen port question gets
        // Cancel, so the old port stays while everything else is taken.
        QStringList questions;
        // Every 20 ms this timer answers whatever box is open. The preferences dialog gets new
        // values and OK, and the listen-port question gets Cancel.
        QTimer filler;
        connect(&filler, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    questions << box->text();
                    box->button(QMessageBox::Cancel)->click();
                } else if (w->inherits("CPreferencesDlg") && w->isVisible()) {
                    w->findChild<QLineEdit*>(QStringLiteral("1018"))->setText("/games/q2");
                    w->findChild<QLineEdit*>(QStringLiteral("1019"))->setText("yquake2 +set a b");
                    w->findChild<QLineEdit*>(QStringLiteral("1046"))->setText("newpass");
                    w->findChild<QLineEdit*>(QStringLiteral("1059"))->setText("2800");
                    w->findChild<QAbstractButton*>(QStringLiteral("1055"))->setChecked(true);
                    w->findChild<QAbstractButton*>(QStringLiteral("1060"))->setChecked(false);
                    w->findChild<QAbstractButton*>(QStringLiteral("1"))->click();
                }
            }
        });
        filler.start(20);
        // The trigger returns only after the dialog has closed; the filler runs inside its loop
        // until then.
        dlg.findChild<QAction*>(QStringLiteral("32784"))->trigger();
        filler.stop();
        // The game path is stored with a trailing slash added.
        QCOMPARE(app.m_strQ2Path, QStringLiteral("/games/q2/"));
        QCOMPARE(app.m_strQ2Cmd, QStringLiteral("yquake2 +set a b"));
        QCOMPARE(app.m_strPassword, QStringLiteral("newpass"));
        QCOMPARE(app.m_bSpamGuard, 1);
        QCOMPARE(app.m_bOldStyleLinks, 0);
        QCOMPARE(questions,
                 QStringList{QStringLiteral(
                     "Changing the listen port requires dropping any current teammates.")});
        // The port was typed as 2800, but the question was cancelled, so kListen stays and so does
        // the title.
        QCOMPARE(app.m_nListenPort, int(kListen));
        QCOMPARE(dlg.windowTitle(), QStringLiteral(u"Vexbridge \u2014 127.0.4.9:2791"));
    }

    // Moving the Say_Team slider to IRC and pressing Cancel keeps team chat where it went.
    void preferencesCancelKeepsEverySetting() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.12"));
        CTeamProxyApp& app = theApp();
        // Say_Team starts at 0, so a slider move to 2 would show if Cancel let it through.
        app.m_nSayTeam = 0;
        const QString password = app.m_strPassword;
        const int spamGuard = app.m_bSpamGuard;
        bool cancelled = false;
        QTimer canceller;
        connect(&canceller, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->inherits("CPreferencesDlg") || !w->isVisible())
                    continue;
                w->findChild<QSlider*>(QStringLiteral("1050"))->setValue(2);
                w->findChild<QLineEdit*>(QStringLiteral("1046"))->setText("changed");
                w->findChild<QAbstractButton*>(QStringLiteral("1055"))->click();
                w->findChild<QAbstractButton*>(QStringLiteral("1060"))->click();
                // "2" is the dialog's Cancel button. Every change made above must be thrown away.
                w->findChild<QAbstractButton*>(QStringLiteral("2"))->click();
                cancelled = true;
            }
        });
        canceller.start(20);
        dlg.findChild<QAction*>(QStringLiteral("32784"))->trigger();
        canceller.stop();
        QVERIFY(cancelled);
        QCOMPARE(app.m_nSayTeam, 0);
        QCOMPARE(app.m_strPassword, password);
        QCOMPARE(app.m_bSpamGuard, spamGuard);
        QCOMPARE(app.m_bOldStyleLinks, 1);
    }

    void receivedLinesSpokenPrintedAndFlashed() {
        QList<QByteArray> spoken;
        // This stands in for the speech service: it records each poke and answers every
        // transaction with ok.
        DdeServer speech([&spoken](const DdeServer::Transaction& t) {
            if (t.type == DdeServer::TransactionType::Poke)
                spoken << DdeFrame::text(t.data);
            DdeServer::Reply reply;
            reply.ok = true;
            return reply;
        });
        QVERIFY(speech.registerService("vxSpeak"));
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.5"));
        theApp().m_bTTS = 1;
        Teammate amy(QStringLiteral("127.0.4.5"), QStringLiteral("127.0.4.202"));
        linkTeammate(amy, dlg, "amy");
        // Anything spoken while the link was made is dropped, so the indexes below count only
        // these lines.
        spoken.clear();

        dlg.activateWindow();
        QTRY_VERIFY(dlg.isActiveWindow());
        amy.send(TC_TEXT, "-amy- hi");
        // While the window is active, a teammate's line is spoken without its nick prefix.
        QTRY_COMPARE(spoken.value(0), QByteArray("hi"));

        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!dlg.isActiveWindow());
        amy.send(TC_TEXT, "-amy- hi again");
        // While the window is not active, the whole line is spoken and the window flashes until it
        // is activated again.
        QTRY_COMPARE(spoken.value(1), QByteArray("-amy- hi again"));
        QCOMPARE(dlg.m_bFlashing, 1);
        dlg.activateWindow();
        QTRY_COMPARE(dlg.m_bFlashing, 0);

        // In a game the line goes to the game console at chat level, and nothing flashes.
        theApp().m_bInGame = 1;
        theApp().m_bNoGameTTS = 0;
        other.activateWindow();
        QTRY_VERIFY(!dlg.isActiveWindow());
        amy.send(TC_TEXT, "-amy- in game");
        // In game the line is still spoken, because m_bNoGameTTS is 0.
        QTRY_COMPARE(spoken.size(), 3);
        QCOMPARE(dlg.m_bFlashing, 0);
        // The flag is reset so that later tests start out of game.
        theApp().m_bInGame = 0;
    }

    void dropAndGetServerFromTheTeamList() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.6"));
        Teammate first(QStringLiteral("127.0.4.6"), QStringLiteral("127.0.4.203"));
        Teammate second(QStringLiteral("127.0.4.6"), QStringLiteral("127.0.4.204"));
        Teammate third(QStringLiteral("127.0.4.6"), QStringLiteral("127.0.4.205"));
        linkTeammate(first, dlg, "twin");
        // One link per teammate: the same nick from another address is refused.
        QTRY_VERIFY(second.connected());
        // The same nick from a second address is refused in the log, and that connection is
        // closed.
        second.hello("twin");
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral(
            "(Refused a second link for twin from 127.0.4.204: twin is linked from 127.0.4.203)")));
        QTRY_VERIFY(second.closed());
        linkTeammate(third, dlg, "BOB");
        // "BOB" differs from the own "bob" only in letter case, and it still gets an entry of its
        // own.
        QCOMPARE(dlg.m_teamList->Entries(), (QStringList{"bob", "twin", "BOB"}));

        dlg.core().OnGetServer(QStringLiteral("twin"));
        // Get Server goes only to the named teammate and carries the own nick.
        QCOMPARE(first.receive(), char(TC_GETSERVER) + QByteArray("bob"));
        QCOMPARE(third.drain(), QByteArray());

        dlg.core().OnDrop(QStringLiteral("twin"));
        // Drop sends TC_DROP with the own nick, closes that link, leaves the other link and logs
        // once.
        QCOMPARE(first.receive(), char(TC_DROP) + QByteArray("bob"));
        QCOMPARE(dlg.core().m_peerSockets.size(), 1);
        QCOMPARE(chatLog(dlg).count(QStringLiteral("(Dropped twin)")), 1);
        QCOMPARE(dlg.m_teamList->Entries(), (QStringList{"bob", "BOB"}));

        // A teammate whose nick matches the own one but for letter case leaves entry 0 alone.
        third.send(TC_QUIT, "BOB");
        QTRY_COMPARE(dlg.m_teamList->Entries(), (QStringList{"bob"}));
    }

    // A teammate whose copy shares its state shows it under its nick, greyed once it has not
    // come for a while in game; this copy's own state goes to it as soon as it announces.
    void teammateStateInTheTeamList() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.30"));
        Teammate amy(QStringLiteral("127.0.4.30"), QStringLiteral("127.0.4.230"));
        QTRY_VERIFY(amy.connected());
        // Its messages end with a zero byte, as this program's do.
        const QByteArray end(1, '\0');
        // The trailing zero byte ends the hello, as the program's own messages end.
        amy.send(TC_HELLO, "amy,secret,127.0.4.230:2791" + end);
        const QByteArray greeting = amy.drain();
        QVERIFY(greeting.startsWith(char(TC_HELLO) + QByteArray("bob,secret,")));
        // The program's greeting holds its hello followed by its own features message, "state
        // utf8".
        QVERIFY(greeting.contains(end + char(TC_FEATURES) + "state utf8" + end));
        amy.send(TC_FEATURES, "state utf8" + end);
        // Once amy announces "state", the current own state goes to her at once; no game runs yet,
        // so it is the default state.
        QCOMPARE(amy.receive(), char(TC_STATE) + EncodeTeamStatus(TeamStatus{}));

        TeamStatus rail;
        rail.inGame = true;
        rail.alive = true;
        rail.health = 85;
        rail.armour = 50;
        rail.weapon = QStringLiteral("Railgun");
        rail.location = QStringLiteral("верхний рельс");
        rail.map = QStringLiteral("q2dm1");
        rail.server = QStringLiteral("10.0.0.5:27910");
        amy.send(TC_STATE, EncodeTeamStatus(rail) + '\0');
        // Row 0 is the own nick, so amy is row 1.
        QListWidgetItem* row = dlg.m_teamList->item(1);
        QCOMPARE(row->text(), QStringLiteral("amy"));
        QTRY_COMPARE(row->data(CTeamListBox::kStatusRole).toString(),
                     QStringLiteral("85/50 Railgun at верхний рельс"));
        QCOMPARE(row->data(CTeamListBox::kStaleRole).toBool(), false);
        // A state is stale 10 s after it arrived. The sweep checks once a second, so 13 s leaves a
        // margin.
        QTRY_COMPARE_WITH_TIMEOUT(row->data(CTeamListBox::kStaleRole).toBool(), true, 13000);
        // A fresh copy of the same state clears the stale mark.
        amy.send(TC_STATE, EncodeTeamStatus(rail) + '\0');
        QTRY_COMPARE(row->data(CTeamListBox::kStaleRole).toBool(), false);
    }

    // A link this copy opened that the teammate's end closed without a goodbye is opened again;
    // meanwhile the Team list says so, and Drop on that entry stops it.
    void linkOpenedHereIsOpenedAgainUntilDropped() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.13"));
        QTcpServer teammate;
        QVERIFY(teammate.listen(QHostAddress(QStringLiteral("127.0.4.14")), kListen));
        // The window opens this link itself, so the retry logic below applies to it.
        dlg.core().ConnectTeammate(QStringLiteral("127.0.4.14"));
        QTRY_VERIFY(teammate.hasPendingConnections());
        std::unique_ptr<QTcpSocket> first(teammate.nextPendingConnection());
        // It plays a Windows copy: the offer of a key exchange comes in a ping, which it
        // answers with a pong, then it says its clear hello.
        QTRY_VERIFY(first->bytesAvailable() > 0);
        // The first byte this copy sends on a link it opened is the ping.
        QCOMPARE(quint8(first->readAll().at(0)), TC_PING);
        first->write(char(TC_PONG) + QByteArray("amy"));
        first->flush();
        QTest::qWait(30);
        first->write(char(TC_HELLO) + QByteArray("amy,secret,127.0.4.14:") +
                     QByteArray::number(kListen));
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(amy joined)")));
        QCOMPARE(dlg.m_teamList->Entries(), (QStringList{"bob", "amy"}));

        first->close();
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(Reconnecting to amy)")));
        // A close without goodbye on a link opened here puts it into reconnecting, and no drop is
        // logged.
        QCOMPARE(dlg.m_teamList->Entries(), (QStringList{"bob", "amy (reconnecting)"}));
        QVERIFY(!chatLog(dlg).contains(QStringLiteral("dropped")));
        // About a second later it is opened again; this time nobody answers.
        QTRY_VERIFY_WITH_TIMEOUT(teammate.hasPendingConnections(), 5000);
        std::unique_ptr<QTcpSocket> second(teammate.nextPendingConnection());
        second->close();
        QTest::qWait(200);
        // A retry that fails keeps the entry in the reconnecting state.
        QCOMPARE(dlg.m_teamList->Entries(), (QStringList{"bob", "amy (reconnecting)"}));

        // Drop takes the entry text as shown, suffix included, and ends the retries.
        dlg.core().OnDrop(QStringLiteral("amy (reconnecting)"));
        QVERIFY(chatLog(dlg).contains(QStringLiteral("(Stopped reconnecting to amy)")));
        QCOMPARE(dlg.m_teamList->Entries(), QStringList{QStringLiteral("bob")});
        // The next attempts would have come after two and four seconds.
        QTest::qWait(5000);
        QVERIFY(!teammate.hasPendingConnections());
    }

    // While in game, a line typed in the window reports the state the relay followed on its
    // own thread, and the status text shows the map; out of game the line goes as typed.
    void windowLinesReportTheGameState() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.4.11"));
        Teammate amy(QStringLiteral("127.0.4.11"), QStringLiteral("127.0.4.209"));
        linkTeammate(amy, dlg, "amy");
        QUdpSocket server;
        // This socket plays the game server; the game socket below plays the client.
        QVERIFY(server.bind(QHostAddress(QStringLiteral("127.0.4.111")), 0));
        QUdpSocket game;
        QVERIFY(game.bind(QHostAddress(QStringLiteral("127.0.4.11")), 0));
        const QHostAddress proxy(QStringLiteral("127.0.4.11"));
        // The relay is started toward the server socket before the client's connect is sent to the
        // proxy port.
        dlg.core().Relay().Launch(Ipv4Endpoint::From(server.localAddress(), server.localPort()),
                                  server.localAddress().toString(), server.localPort(),
                                  Ipv4Endpoint::From(proxy, 27902));
        game.writeDatagram(QByteArray("\xff\xff\xff\xff"
                                      "connect 34 1 2 \"\\name\\bob\"\n"),
                           proxy, 27909);
        QTRY_VERIFY(server.hasPendingDatagrams());
        const QNetworkDatagram request = server.receiveDatagram();
        // This answers from the server to the relay address the request came from, then waits
        // until the game socket gets the forwarded datagram and consumes it.
        auto toGame = [&](const QByteArray& datagram) {
            server.writeDatagram(datagram, request.senderAddress(), quint16(request.senderPort()));
            QTRY_VERIFY(game.hasPendingDatagrams());
            game.receiveDatagram();
        };
        toGame(QByteArray("\xff\xff\xff\xff"
                          "client_connect"));
        // client_connect puts the copy in game, and teammates are told of the launch.
        QTRY_VERIFY(theApp().m_bInGame);
        QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("(bob has launched)"));
        const QByteArray header("\x21\x00\x00\x80\x20\x00\x00\x00", 8);
        // The configuration strings name the map and the model of the weapon in hand, and the
        // status text and %w below report them.
        toGame(header + serverDataMessage("Level") + configStringMessage(33, "maps/q2dm3.bsp") +
               configStringMessage(32 + 4, "models/weapons/v_rocket/tris.md2"));
        // The next datagram: the game drops one that is not newer.
        const QByteArray next("\x22\x00\x00\x80\x20\x00\x00\x00", 8);
        // This frame carries the 42 that %h reports below.
        toGame(next + playerFrameMessage(1, 0, {{{8, 8, 8}}, 4, {{1, 42}}}));
        auto* status = dlg.findChild<QLabel*>(QStringLiteral("1006"));
        QTRY_COMPARE(status->text(), QStringLiteral("q2dm3"));
        // The map name is shown as plain text, never as markup.
        QCOMPARE(status->textFormat(), Qt::PlainText);

        typeAndEnter(dlg, QStringLiteral("%h with %w at %l, 100%%"));
        // %h, %w and %l give health, weapon and location; with no named place, the location is
        // "unknown", and %% gives a single %.
        QCOMPARE(amy.receive(),
                 char(TC_TEXT) + QByteArray("-bob- 42 with Rocket Launcher at unknown, 100%"));
        // The game leaves: lines go as typed again.
        const QByteArray clientHeader("\x05\x00\x00\x00\x21\x00\x00\x00\x01\x00", 10);
        // A disconnect sent by the client ends the game for this copy.
        game.writeDatagram(clientHeader +
                               "\x04"
                               "disconnect" +
                               QByteArray(1, '\0'),
                           proxy, 27909);
        QTRY_VERIFY(!theApp().m_bInGame);
        QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("(bob has returned)"));
        typeAndEnter(dlg, QStringLiteral("%h"));
        QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("-bob- %h"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
