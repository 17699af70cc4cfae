#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/TeamProxyCore.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kBind = "127.0.9.20";
constexpr quint16 kListen = 27963;

// True when nothing of this process holds the port on the test address any more.
bool portFree(int type, quint16 port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, kBind, &sa.sin_addr);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return free;
}

} // namespace

// Whatever way the window ends (its close sequence, or the window and core simply going, as in
// a second copy that ends at start), it takes its sockets with it: nothing stays bound, and a
// copy started right after finds its ports free.
class WindowEndTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        CTeamProxyApp& app = theApp();
        app.m_strNick = QStringLiteral("Nick");
        app.m_strPassword = QStringLiteral("marzipo");
        app.m_nListenPort = kListen;
    }

    void socketsGoWithTheWindow_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        QTest::newRow("client-facing UDP") << int(SOCK_DGRAM) << 27909;
        QTest::newRow("server-facing UDP") << int(SOCK_DGRAM) << 27901;
        QTest::newRow("listen") << int(SOCK_STREAM) << int(kListen);
    }

    void socketsGoWithTheWindow() {
        QFETCH(int, type);
        QFETCH(int, port);
        {
            TeamProxyCore core(QString(), QHostAddress(QString::fromLatin1(kBind)));
            CTeamProxyDlg dlg(core);
            QVERIFY(dlg.OnInitDialog());
            QVERIFY(!portFree(type, quint16(port)));
            dlg.reject();
        }
        QVERIFY(portFree(type, quint16(port)));
    }

    // A message-of-the-day or counter request still waiting for its server when the window
    // goes is ended with it, not left running under an application that is going away.
    void webRequestsEndWithTheWindow() {
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QByteArray savedBase = qgetenv("VX_WEB_BASE");
        qputenv("VX_WEB_BASE",
                QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        QList<QTcpSocket*> requests;
        {
            TeamProxyCore core(QString(), QHostAddress(QString::fromLatin1(kBind)));
            CTeamProxyDlg dlg(core);
            core.StartMotdThread(false);
            core.FireCounter(
                QStringLiteral("http://127.0.0.1:%1/counter").arg(silent.serverPort()));
            QTRY_VERIFY([&] {
                while (QTcpSocket* socket = silent.nextPendingConnection())
                    requests << socket;
                return requests.size() == 2;
            }());
            for (QTcpSocket* socket : requests)
                QTRY_VERIFY(socket->bytesAvailable() > 0);
            dlg.reject();
        }
        qputenv("VX_WEB_BASE", savedBase);
        // Well inside the requests' own transfer time-out.
        for (QTcpSocket* socket : requests)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 1000);
    }
};

QTEST_MAIN(WindowEndTest)
#include "WindowEndTest.moc"
