// Edge cases of the main window and its team links, in this process under the offscreen
// platform, with real sockets on loopback.

#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "irc/CChatLogEdit.h"
#include "platform/DdeServer.h"
#include "team/CTeamListBox.h"
#include "team/TeamCodes.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace team;

namespace {

// TCP sockets of this machine from /proc/net/tcp that go from local to remote:port in the
// given state (hex, as the kernel writes it: 01 established, 02 SYN sent).
int tcpSockets(const QHostAddress& local, const QHostAddress& remote, quint16 port,
               const QByteArray& state) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    auto hexAddress = [](const QHostAddress& a) {
        return QByteArray::number(htonl(a.toIPv4Address()), 16).rightJustified(8, '0').toUpper();
    };
    const QByteArray want =
        hexAddress(remote) + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    int found = 0;
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> f = table.readLine().simplified().split(' ');
        if (f.size() > 3 && f[1].startsWith(hexAddress(local) + ':') && f[2] == want &&
            f[3] == state)
            ++found;
    }
    return found;
}

} // namespace

class WindowEdgeCasesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;

    CTeamProxyDlg& open(const QString& bindAddress, int serverPort = 27910) {
        windowTestSettings().m_nServerPort = serverPort;
        return openWindow(m_window, bindAddress);
    }

    void typeAndEnter(CTeamProxyDlg& dlg, const QString& text) {
        auto* entry = dlg.findChild<QLineEdit*>(QStringLiteral("1009"));
        entry->setText(text);
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_Return);
    }

    // Opens the Team list's context menu over the current selection, answers it with the
    // entry named (nothing: Esc) and returns the entries the menu offered; empty when no
    // menu opened.
    QStringList contextMenu(CTeamProxyDlg& dlg, const QString& choose) {
        QStringList offered;
        QTimer picker;
        connect(&picker, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(w);
                if (!menu || !menu->isVisible())
                    continue;
                QAction* pick = nullptr;
                for (QAction* a : menu->actions()) {
                    offered << a->text();
                    if (a->text() == choose)
                        pick = a;
                }
                if (pick) {
                    menu->setActiveAction(pick);
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    menu->close();
                }
            }
        });
        picker.start(20);
        QWidget* viewport = dlg.m_teamList->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                viewport->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(viewport, &event);
        QTest::qWait(100);
        return offered;
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void cleanup() { m_window.reset(); }

    // The hidden Port field is only ever filled by the program, so a port it was given must
    // not turn every later exchange of the controls into a refusal: the chat has to go on.
    void outOfRangeServerPortKeepsTheChatWorking_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("posted by a teammate") << QStringLiteral("post");
        QTest::newRow("typed into the chat") << QStringLiteral("chat");
        QTest::newRow("read from the settings") << QStringLiteral("settings");
    }
    void outOfRangeServerPortKeepsTheChatWorking() {
        QFETCH(QString, source);
        BoxCloser boxes;
        CTeamProxyDlg& dlg =
            open(QStringLiteral("127.0.8.1"), source == QLatin1String("settings") ? 99999 : 27910);
        Teammate amy(QStringLiteral("127.0.8.1"), QStringLiteral("127.0.8.201"));
        linkTeammate(amy, dlg, "amy");
        if (source == QLatin1String("post")) {
            amy.send(TC_POST, "amy 10.0.0.5:99999");
            QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(amy posted server)")));
        } else if (source == QLatin1String("chat")) {
            // No server can have that port: the line is chat, not a captured server.
            typeAndEnter(dlg, QStringLiteral("10.0.0.5:99999"));
            QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("-bob- 10.0.0.5:99999"));
            QCOMPARE(dlg.core().m_strServerText, QStringLiteral("127.0.0.1:27910"));
        }
        typeAndEnter(dlg, QStringLiteral("still here"));
        QCOMPARE(amy.receive(), char(TC_TEXT) + QByteArray("-bob- still here"));
        QCOMPARE(boxes.texts, QStringList());
    }

    // An entry lives exactly while its link is identified: a later hello that names no nick
    // must not leave an entry behind that no link will ever take away.
    void laterHelloWithoutNickLeavesNoEntryBehind() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.8.2"));
        Teammate amy(QStringLiteral("127.0.8.2"), QStringLiteral("127.0.8.202"));
        linkTeammate(amy, dlg, "amy");
        amy.send(TC_HELLO, ",secret,127.0.8.202:2791");
        amy.close();
        QTRY_VERIFY(dlg.core().m_peerSockets.isEmpty());
        QCOMPARE(dlg.m_teamList->Entries(), QStringList{QStringLiteral("bob")});
    }

    void receivedCodesShownAndSpoken_data() {
        QTest::addColumn<quint8>("code");
        QTest::addColumn<bool>("spoken");
        QTest::newRow("game chat") << TC_GAMECHAT << true;
        QTest::newRow("quiet text") << TC_QUIETTEXT << false;
    }
    void receivedCodesShownAndSpoken() {
        QFETCH(quint8, code);
        QFETCH(bool, spoken);
        QList<QByteArray> said;
        DdeServer speech([&said](const DdeServer::Transaction& t) {
            if (t.type == DdeServer::TransactionType::Poke)
                said << DdeFrame::text(t.data);
            DdeServer::Reply reply;
            reply.ok = true;
            return reply;
        });
        QVERIFY(speech.registerService("vxSpeak"));
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.8.3"));
        theApp().m_bTTS = 1;
        Teammate amy(QStringLiteral("127.0.8.3"), QStringLiteral("127.0.8.203"));
        linkTeammate(amy, dlg, "amy");
        amy.send(code, "-amy- look left");
        QTRY_VERIFY(chatLog(dlg).endsWith(QStringLiteral("-amy- look left")));
        // A marker line that is always spoken orders the check after the line above.
        amy.send(TC_TEXT, "-amy- marker");
        QTRY_VERIFY(said.contains("marker") || said.contains("-amy- marker"));
        const bool heard = said.contains("look left") || said.contains("-amy- look left");
        QCOMPARE(heard, spoken);
        QCOMPARE(theApp().m_bTTS, 1);
        QCOMPARE(dlg.core().m_peerSockets.size(), 1);
    }

    void teamListMenuActsOnTheSelectedEntry() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.8.4"));
        Teammate amy(QStringLiteral("127.0.8.4"), QStringLiteral("127.0.8.204"));
        linkTeammate(amy, dlg, "amy");

        dlg.m_teamList->clearSelection();
        dlg.m_teamList->setCurrentRow(-1);
        QCOMPARE(contextMenu(dlg, QString()), QStringList());

        dlg.m_teamList->setCurrentRow(1);
        QCOMPARE(contextMenu(dlg, QStringLiteral("Get Server")),
                 (QStringList{QStringLiteral("Drop"), QStringLiteral("Get Server")}));
        QCOMPARE(amy.receive(), char(TC_GETSERVER) + QByteArray("bob"));

        dlg.m_teamList->setCurrentRow(1);
        contextMenu(dlg, QStringLiteral("Drop"));
        QCOMPARE(amy.receive(), char(TC_DROP) + QByteArray("bob"));
        QTRY_VERIFY(dlg.core().m_peerSockets.isEmpty());
        QCOMPARE(dlg.m_teamList->Entries(), QStringList{QStringLiteral("bob")});
        QVERIFY(chatLog(dlg).endsWith(QStringLiteral("(Dropped amy)")));
    }

    // A connection still being made belongs to the window too: when the window goes, the
    // attempt goes with it instead of living on with a pointer to a window that is gone.
    // Runs last: on a faulty build the attempt outlives the window, and the listener below is
    // kept open so that it never completes while this process runs.
    void pendingConnectEndsWithTheWindow() {
        const QHostAddress teammate(QStringLiteral("127.0.8.20"));
        const QHostAddress own(QStringLiteral("127.0.8.5"));
        const QHostAddress filler(QStringLiteral("127.0.8.21"));
        // A teammate that never accepts: once its queue is full, further SYNs are dropped.
        static const int listener = [&] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(kListen);
            sa.sin_addr.s_addr = htonl(teammate.toIPv4Address());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 0))
                qFatal("cannot listen for the silent teammate");
            for (int i = 0; i < 3; ++i) {
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(filler.toIPv4Address());
                ::bind(c, reinterpret_cast<sockaddr*>(&from), sizeof from);
                ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            }
            return fd;
        }();
        QVERIFY(listener >= 0);
        QTest::qWait(100);

        CTeamProxyDlg& dlg = open(own.toString());
        dlg.core().ConnectTeammate(teammate.toString());
        QTRY_COMPARE(tcpSockets(own, teammate, kListen, "02"), 1);
        QVERIFY(dlg.core().m_peerSockets.isEmpty());

        m_window.reset();
        QTest::qWait(100);
        QCOMPARE(tcpSockets(own, teammate, kListen, "02"), 0);
    }
};

QTEST_MAIN(WindowEdgeCasesTest)
#include "WindowEdgeCasesTest.moc"
