// The tray's tooltip and the desktop notifications of the main window under the offscreen
// platform: a teammate over a real TCP link, a notification service on a private session bus
// (this test runs under dbus-run-session), and the IRC relay list filled through the program's
// own IPC service.

#include "app/TrayPresence.h"
#include "../support/FakeNotificationService.h"
#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/SettingsStore.h"
#include "platform/DdeConversation.h"
#include "team/CTeamListBox.h"
#include "team/TeamCodes.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace team;

class TrayPresenceTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;
    std::unique_ptr<FakeNotificationService> m_service;

    CTeamProxyDlg& open(const QString& bindAddress) {
        windowTestSettings();
        return openWindow(m_window, bindAddress);
    }

    // Another window takes the activation, as the game does when it comes up.
    void putBehind(CTeamProxyDlg& dlg, QWidget& other) {
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QVERIFY(!dlg.isActiveWindow());
    }

    QStringList bodies() const {
        QStringList shown;
        for (const FakeNotificationService::Notification& n : m_service->received())
            shown << n.body;
        return shown;
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("run under dbus-run-session: the test needs a session bus of its own");
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void init() {
        // Plain text only, so that the bodies arrive as the lines were.
        m_service = std::make_unique<FakeNotificationService>(QStringList{QStringLiteral("body")});
        QVERIFY(m_service->start());
    }

    void cleanup() {
        m_window.reset();
        m_service.reset();
    }

    void teammatesLineNotifiesWhileTheWindowIsBehind() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.63.1"));
        QWidget game;
        putBehind(dlg, game);
        Teammate mate(QStringLiteral("127.0.63.1"), QStringLiteral("127.0.63.200"));
        linkTeammate(mate, dlg, "amy");
        mate.send(TC_TEXT, "-amy- <rush> & go");
        QTRY_COMPARE(bodies(), QStringList{QStringLiteral("-amy- <rush> & go")});
        QCOMPARE(m_service->received().at(0).summary, QStringLiteral("Vexbridge: team chat"));
        // The player's own line brings no bubble, nor does the joining notice.
        dlg.findChild<QLineEdit*>(QStringLiteral("1009"))->setText(QStringLiteral("mine"));
        dlg.OnSayEnter();
        QVERIFY(mate.receive().contains("-bob- mine"));
        mate.send(TC_GAMECHAT, "-amy- second");
        QTRY_COMPARE(bodies().size(), 2);
        QCOMPARE(bodies().at(1), QStringLiteral("-amy- second"));
        QTest::qWait(200);
        QCOMPARE(bodies().size(), 2);
    }

    void noNotificationWhileTheWindowIsActive() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.63.2"));
        dlg.activateWindow();
        QTRY_VERIFY(dlg.isActiveWindow());
        Teammate mate(QStringLiteral("127.0.63.2"), QStringLiteral("127.0.63.200"));
        linkTeammate(mate, dlg, "amy");
        mate.send(TC_TEXT, "-amy- seen in the window");
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("-amy- seen in the window")));
        // A later line while behind shows that the service was listening all along.
        QWidget game;
        putBehind(dlg, game);
        mate.send(TC_TEXT, "-amy- behind now");
        QTRY_COMPARE(bodies(), QStringList{QStringLiteral("-amy- behind now")});
    }

    void noNotificationWhenTurnedOff() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.63.3"));
        theApp().m_bNotify = 0;
        QWidget game;
        putBehind(dlg, game);
        Teammate mate(QStringLiteral("127.0.63.3"), QStringLiteral("127.0.63.200"));
        linkTeammate(mate, dlg, "amy");
        mate.send(TC_TEXT, "-amy- unheard");
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("-amy- unheard")));
        QTest::qWait(300);
        QCOMPARE(bodies(), QStringList());
        theApp().m_bNotify = 1;
        mate.send(TC_TEXT, "-amy- heard");
        QTRY_COMPARE(bodies(), QStringList{QStringLiteral("-amy- heard")});
    }

    // The tooltip: the own nick, the linked teammates and those reached through IRC, the game,
    // the last team line.
    void toolTipTellsTheTeamsState() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.63.4"));
        auto* tray = dlg.findChild<TrayPresence*>();
        QVERIFY(tray);
        QCOMPARE(tray->ToolTip(),
                 QStringLiteral("Vexbridge: bob\nNo teammates linked\nNot in a game"));
        Teammate mate(QStringLiteral("127.0.63.4"), QStringLiteral("127.0.63.200"));
        linkTeammate(mate, dlg, "amy");
        DdeConversation script;
        QVERIFY(script.connect("vx", "teamcmd"));
        QVERIFY(script.poke("foo", char(TC_HELLO) + QByteArray("ircjoe") + '\0'));
        QVERIFY(
            script.poke("foo", char(TC_IDENTITY) + QByteArray("ircjoe Joe,10.0.0.9:2791") + '\0'));
        QTRY_VERIFY(dlg.m_teamList->Entries().contains(TeamProxyCore::IrcTeamEntry("Joe")));
        mate.send(TC_TEXT, "-amy- <last> words");
        QTRY_COMPARE(tray->ToolTip(), QStringLiteral("Vexbridge: bob\nTeammates: amy, Joe "
                                                     "(IRC)\nNot in a game\n-amy- <last> words"));
    }
};

QTEST_MAIN(TrayPresenceTest)
#include "TrayPresenceTest.moc"
