// The team message dispatch of one link, run by the real main window (offscreen): a stranger
// connects to the listen port and sends whatever it likes, hello or not.
#include "FuzzRecords.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "irc/CChatLogEdit.h"
#include "proxy/CProxySocket.h"
#include "team/CListenSocket.h"
#include "team/CTeamListBox.h"
#include "team/CTeamSocket.h"
#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

#include <QApplication>
#include <QListWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct Window {
    Window() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_team_dispatch";
        static char* argv[] = {name, nullptr};
        qapp = new QApplication(argc, argv);
        CTeamProxyApp& app = theApp();
        app.m_strNick = QStringLiteral("Nick");
        app.m_strPassword = QStringLiteral("marzipo");
        app.m_strServerAddr = QStringLiteral("127.0.0.1");
        app.m_nServerPort = 27910;
        app.m_nListenPort = 0;
        dlg = new CTeamProxyDlg(QString(), QHostAddress::LocalHost);
        dlg->m_teamList->AddString(app.m_strNick);
        dlg->m_pListenSocket = new CListenSocket(dlg);
        if (dlg->m_pListenSocket->Create(AsyncSocket::Type::Stream, 0, QHostAddress::LocalHost) ||
            dlg->m_pListenSocket->Listen(5))
            std::abort();
        // Never bound: sound cues only queue game commands or play files, no datagram goes out.
        dlg->m_pClientSocket = new CProxySocket(dlg);
        listenPort = dlg->m_pListenSocket->LocalPort();
    }

    // A teammate's connection, accepted by the window the way every incoming link is.
    int connectStranger() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(listenPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0)
            std::abort();
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (rc != 0 && errno == EINTR) {
            // libFuzzer's timeout alarm interrupted the wait; the connect goes on regardless.
            pollfd done{fd, POLLOUT, 0};
            while (::poll(&done, 1, -1) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
        }
        if (rc != 0)
            std::abort();
        const qsizetype before = dlg->m_peerSockets.size();
        for (int i = 0; i < 1000 && dlg->m_peerSockets.size() == before; ++i)
            QCoreApplication::processEvents();
        if (dlg->m_peerSockets.size() != before + 1)
            std::abort();
        return fd;
    }

    QApplication* qapp;
    CTeamProxyDlg* dlg;
    quint16 listenPort = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Window w;
    CTeamProxyDlg& dlg = *w.dlg;
    CTeamProxyApp& app = theApp();
    FuzzRecords input(data, size);
    app.m_bInGame = input.flag(0);
    app.m_bTTS = input.flag(1);
    app.m_bIrc = input.flag(2);
    app.m_bCenterprint = input.flag(3);
    app.m_bExtSound = input.flag(4);
    app.m_strGameServerAddr = input.flag(5) ? QStringLiteral("10.0.0.5") : QString();
    app.m_nGameServerPort = input.flag(5) ? 27911 : 0;

    const int stranger = w.connectStranger();
    CTeamSocket* link = dlg.m_peerSockets.last();
    if (input.flag(6))
        dlg.m_pendingPings.append({link, CTeamProxyDlg::TickCount()});
    QByteArrayView record;
    while (input.next(record) && dlg.m_peerSockets.contains(link)) {
        const TeamMessage message =
            ReadTeamMessage(record.first(qMin(record.size(), qsizetype(team::kMaxMessage))));
        dlg.DispatchTeamMessage(link, message.code, message.payload);
    }
    // Reset rather than closed: hundreds of thousands of links would otherwise leave as many
    // connections waiting out TIME_WAIT, until no port is left to connect from.
    const linger reset{1, 0};
    ::setsockopt(stranger, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(stranger);
    if (dlg.m_peerSockets.contains(link))
        dlg.ForgetLink(link);

    // Back to the state of a fresh window, so no input depends on those before it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dlg.m_chatLog->clear();
    while (dlg.m_teamList->count() > 1)
        dlg.m_teamList->DeleteString(1);
    dlg.m_ircRelayList->clear();
    dlg.m_pendingPings.clear();
    dlg.injectionQueue().clear();
    dlg.m_strServerHost = QStringLiteral("127.0.0.1");
    dlg.m_nPort = 27910;
    dlg.m_strServerText = QStringLiteral("127.0.0.1:27910");
    dlg.UpdateData(false);
    return 0;
}
