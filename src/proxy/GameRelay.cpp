/*
 * Runs the UDP relay between the game and its server on a thread of its own: an epoll loop over a
 * wake eventfd, the client-facing socket and, once a launch names a usable server, the
 * server-facing socket. Launch and the Apply, Show and Say methods post closures to an inbox that
 * the loop drains. The relay reports back through tell, whose outbox a QSocketNotifier drains on
 * the receiver object's thread. Each datagram is filtered, publishState runs, and the result goes
 * to the connected server or to the peer that ClientPeers picks. Start sets up every descriptor
 * before the thread begins, and Stop joins the thread before closing them.
 */
#include "proxy/GameRelay.h"

#include "platform/SoundPlayer.h"
#include "platform/Win1252.h"
#include "platform/WinsockErrors.h"
#include "proxy/ClientFilter.h"
#include "proxy/RelayEvents.h"
#include "proxy/ServerFilter.h"
#include "proxy/SoundCue.h"
#include "team/TeamCodes.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// These tags travel in epoll_event.data.u32, so run() can tell which descriptor woke it without
// looking the descriptor up.
enum Source : quint32 { kWake, kClient, kServer };

// What reached the server-facing socket before it had a peer is thrown away, a bounded amount
// so that a flood cannot hold the launch up.
constexpr int kMaxDrained = 4096;

// A null address becomes INADDR_ANY, and isRelaySocket then matches any of this machine's
// addresses for that socket.
quint32 ipv4Of(const QHostAddress& address) {
    return address.isNull() ? quint32(INADDR_ANY) : address.toIPv4Address();
}

// A non-blocking UDP socket bound to address and port; the descriptor, or minus the errno.
int boundDatagramSocket(quint32 address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    const sockaddr_in sa = Ipv4Endpoint{address, port}.ToSockaddr();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

// Level-triggered EPOLLIN: each wake reads only one datagram, so a datagram still queued makes
// epoll_wait return again.
void watch(int epoll, int fd, Source source, int op) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = source;
    ::epoll_ctl(epoll, op, fd, &event);
}

} // namespace

// m_portOwner is built from the process's user id; fromClient asks it whether a sender's address
// and port are IsOwn.
GameRelay::GameRelay(QObject* receiverObject, RelayEvents* receiver)
    : m_receiverObject(receiverObject), m_receiver(receiver), m_portOwner(::getuid()) {}

GameRelay::~GameRelay() {
    Stop();
}

QList<GameRelay::SocketError> GameRelay::Start(const QHostAddress& clientBind,
                                               const QHostAddress& serverBind,
                                               const QList<quint32>& ownAddresses,
                                               const RelaySettings& settings,
                                               const RelayNames& names) {
    QList<SocketError> errors;
    // A second Start while the thread runs changes nothing and reports no errors.
    if (m_thread.joinable())
        return errors;
    m_ownAddresses = ownAddresses;
    m_clientBind = ipv4Of(clientBind);
    m_serverBind = ipv4Of(serverBind);
    // Settings and names are written directly here, because the relay thread does not exist yet;
    // after Start they change only through post.
    settings.ApplyTo(m_app);
    m_names = names;
    m_app.m_strNick = names.nick;
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_eventsFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The notifier belongs to the receiver object, so deliverEvents and every RelayEvents call run
    // on that object's thread.
    m_eventsNotifier = new QSocketNotifier(m_eventsFd, QSocketNotifier::Read, m_receiverObject);
    QObject::connect(m_eventsNotifier, &QSocketNotifier::activated, m_receiverObject,
                     [this] { deliverEvents(); });
    watch(m_epoll, m_wake, kWake, EPOLL_CTL_ADD);
    m_clientFd = boundDatagramSocket(m_clientBind, kClientFacingPort);
    // A client socket that fails to bind is reported and left at -1; the relay still runs, and
    // fromServer then sends nothing.
    if (m_clientFd < 0) {
        errors.append({kClientFacingPort, winsock::FromErrno(-m_clientFd)});
        m_clientFd = -1;
    } else {
        watch(m_epoll, m_clientFd, kClient, EPOLL_CTL_ADD);
    }
    // Bound now, so that a port in use is told at start; read only once a launch names the
    // server, and then only the server's datagrams.
    m_serverFd = boundDatagramSocket(m_serverBind, kServerFacingPort);
    if (m_serverFd < 0) {
        errors.append({kServerFacingPort, winsock::FromErrno(-m_serverFd)});
        m_serverFd = -1;
    }
    // The thread starts last, so run() sees every descriptor already set.
    m_thread = std::thread([this] { run(); });
    return errors;
}

void GameRelay::Stop() {
    if (!m_thread.joinable())
        return;
    // Stop sets the flag through post rather than directly, because the eventfd write is what
    // wakes the thread out of epoll_wait.
    post([this] { m_stopping = true; });
    m_thread.join();
    delete m_eventsNotifier;
    m_eventsNotifier = nullptr;
    // The descriptors are closed only after the join, so the thread never uses a closed one. With
    // m_wake at -1, any later post is dropped.
    for (int* fd : {&m_clientFd, &m_serverFd, &m_wake, &m_epoll, &m_eventsFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void GameRelay::post(std::function<void()> message) {
    // Before Start or after Stop there is no thread to run the message, so it is dropped.
    if (m_wake < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        m_inbox.push_back(std::move(message));
    }
    // The eventfd counter adds one per write, and the single read in takeMessages resets it.
    // Several posts therefore cost one wake that drains them all.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void GameRelay::tell(std::function<void(RelayEvents&)> event) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_outboxLock);
        // The eventfd is written only when the outbox was empty. Later events wait for the same
        // pending wake, since deliverEvents takes the whole outbox at once.
        wake = m_outbox.empty();
        m_outbox.push_back(std::move(event));
    }
    if (wake) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_eventsFd, &one, sizeof one);
    }
}

void GameRelay::deliverEvents() {
    quint64 count = 0;
    // The counter is cleared before the swap: an event queued after the swap finds the outbox
    // empty and writes the eventfd again, so it is not stranded.
    [[maybe_unused]] const ssize_t read = ::read(m_eventsFd, &count, sizeof count);
    std::vector<std::function<void(RelayEvents&)>> events;
    {
        std::lock_guard<std::mutex> lock(m_outboxLock);
        events.swap(m_outbox);
    }
    for (const std::function<void(RelayEvents&)>& event : events)
        event(*m_receiver);
}

void GameRelay::run() {
    ::pthread_setname_np(::pthread_self(), "vx-relay");
    epoll_event events[4];
    while (!m_stopping) {
        // The timeout of -1 blocks until a socket or the wake eventfd is readable; at most four
        // events come back per call.
        const int n = ::epoll_wait(m_epoll, events, 4, -1);
        for (int i = 0; i < n && !m_stopping; ++i) {
            switch (events[i].data.u32) {
            case kWake:
                takeMessages();
                break;
            case kClient:
                fromClient();
                break;
            case kServer:
                fromServer();
                break;
            }
        }
    }
    // Whatever the relay still wanted to play goes with it.
    m_soundPlayer.reset();
}

void GameRelay::takeMessages() {
    quint64 count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
    std::vector<std::function<void()>> messages;
    {
        std::lock_guard<std::mutex> lock(m_inboxLock);
        // The messages run outside the lock, so posting threads never wait on them. Once one sets
        // m_stopping, the rest of the batch is dropped.
        messages.swap(m_inbox);
    }
    for (const std::function<void()>& message : messages) {
        if (m_stopping)
            return;
        message();
    }
}

// A fresh bundle of references to the relay's state is built for each datagram or message; nothing
// in it is copied.
ProxyContext GameRelay::context() {
    return ProxyContext{m_app, m_queue, m_suppression, *this, m_reports, m_nicks};
}

bool GameRelay::isOwnAddress(quint32 address) const {
    // The address is a host-order number, so its top byte is the first octet; the whole 127.x.x.x
    // loopback range counts as this machine.
    return address >> 24 == 127 || m_ownAddresses.contains(address);
}

bool GameRelay::isRelaySocket(Ipv4Endpoint endpoint) const {
    if (endpoint.port != kClientFacingPort && endpoint.port != kServerFacingPort)
        return false;
    const quint32 bound = endpoint.port == kClientFacingPort ? m_clientBind : m_serverBind;
    // Bound to every address, a relay socket answers at each of this machine's addresses.
    return bound == INADDR_ANY ? isOwnAddress(endpoint.address) : endpoint.address == bound;
}

void GameRelay::fromClient() {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    // With MSG_TRUNC the call returns the datagram's full length even when it does not fit in
    // m_rx, which is how the oversize check below finds it.
    const ssize_t n = ::recvfrom(m_clientFd, m_rx, sizeof m_rx, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sa), &length);
    if (n < 0)
        return;
    const Ipv4Endpoint from = Ipv4Endpoint::From(sa);
    // Only programs on this machine may play here, and never the relay itself: its
    // server-facing socket sending to this port would feed the relay its own output for ever.
    if (!isOwnAddress(from.address) || isRelaySocket(from))
        return;
    if (n > qsizetype(sizeof m_rx)) {
        tell([](RelayEvents& e) { e.RelayOversizedDatagram(true); });
        return;
    }
    const QByteArrayView datagram(m_rx, n);
    // The game, once known, was checked when it connected; anyone else must be the player's.
    const bool fromGame = m_peers.GameKnown() && from == m_peers.Game();
    // Any sender other than the known game must pass the IsOwn check on its address and port.
    if (!fromGame && !m_portOwner.IsOwn(from.address, from.port))
        return;
    // Admit also records the sender as the asker of its question, which PeerFor later uses to
    // route the answer.
    if (!m_peers.Admit(datagram, from))
        return;
    // Only the game's sequenced datagrams refresh the saved header that closeGameSlot reuses;
    // connectionless ones and short ones leave it as it was.
    if (!IsConnectionless(datagram) && n >= kClientHeaderSize) {
        std::memcpy(m_gameHeader, m_rx, sizeof m_gameHeader);
        m_gameHeaderKnown = true;
    }
    ProxyContext ctx = context();
    const std::optional<QByteArray> filtered = FilterClientPacket(ctx, datagram);
    // The filters can change the in-game state, so it is published after each datagram even when
    // nothing is sent on.
    publishState();
    // Until a launch has connected the server socket, client datagrams are still filtered but go
    // nowhere.
    if (!m_serverPolled)
        return;
    const QByteArrayView out = filtered ? QByteArrayView(*filtered) : datagram;
    ::send(m_serverFd, out.data(), size_t(out.size()), 0);
}

void GameRelay::fromServer() {
    // The socket is connected to the server, so recv returns only that server's datagrams.
    const ssize_t n = ::recv(m_serverFd, m_rx, sizeof m_rx, MSG_TRUNC);
    // A refused port (the server is not up) is told as an error on the next receive.
    if (n < 0)
        return;
    if (n > qsizetype(sizeof m_rx)) {
        tell([](RelayEvents& e) { e.RelayOversizedDatagram(false); });
        return;
    }
    const QByteArrayView datagram(m_rx, n);
    ProxyContext ctx = context();
    const std::optional<QByteArray> filtered = FilterServerPacket(ctx, datagram);
    publishState();
    const ClientPeers::Peer peer = m_peers.PeerFor(datagram);
    // Before the first launch PeerFor is null, and without a client socket there is nowhere to
    // send.
    if (peer.isNull() || m_clientFd < 0)
        return;
    const QByteArrayView out = filtered ? QByteArrayView(*filtered) : datagram;
    const sockaddr_in to = peer.ToSockaddr();
    ::sendto(m_clientFd, out.data(), size_t(out.size()), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void GameRelay::Launch(Ipv4Endpoint server, const QString& serverAddr, int serverPort,
                       Ipv4Endpoint game) {
    // The arguments are captured by value, so the launch runs later on the relay thread with its
    // own copies.
    post([=, this] { launch(server, serverAddr, serverPort, game); });
}

void GameRelay::launch(Ipv4Endpoint server, const QString& serverAddr, int serverPort,
                       Ipv4Endpoint game) {
    // A game that was still in the server when this launch came died or is being replaced.
    if (m_app.m_bInGame)
        closeGameSlot();
    if (m_serverFd >= 0) {
        // The socket leaves the epoll set before its peer changes, so no readiness from the old
        // peer gets through.
        if (m_serverPolled)
            watch(m_epoll, m_serverFd, kServer, EPOLL_CTL_DEL);
        m_serverPolled = false;
        const bool usable = !server.isNull() && !isRelaySocket(server);
        sockaddr_in to = server.ToSockaddr();
        // A null server, or one of the relay's own sockets, gets an AF_UNSPEC connect, which
        // dissolves the old association; the socket then stays unpolled.
        if (!usable)
            to.sin_family = AF_UNSPEC;
        if (::connect(m_serverFd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            usable) {
            // What reached the socket before it had a peer came from anyone.
            char scrap[1];
            // Each one-byte recv with MSG_TRUNC discards a whole datagram; the loop stops at the
            // first error, such as EAGAIN once the queue is empty.
            for (int i = 0; i < kMaxDrained; ++i) {
                if (::recv(m_serverFd, scrap, sizeof scrap, MSG_TRUNC) < 0)
                    break;
            }
            watch(m_epoll, m_serverFd, kServer, EPOLL_CTL_ADD);
            m_serverPolled = true;
        }
    }
    // Per-launch state starts fresh: the peers, the saved header, queued injections and the
    // protocol watch. ResetGameState then clears the filters.
    m_peers.Launch(game);
    m_gameHeaderKnown = false;
    m_queue.clear();
    m_app.m_gameProtocol = ProtocolState();
    m_app.m_strGameServerAddr = serverAddr;
    m_app.m_nGameServerPort = serverPort;
    ProxyContext ctx = context();
    ResetGameState(ctx);
    publishState();
}

// The server holds the player's slot for its address until the slot times out, and would not
// take the new game from the same address and port meanwhile: the old connection is ended in
// the game's name, one sequence number on from its last datagram.
void GameRelay::closeGameSlot() {
    if (!m_gameHeaderKnown || !m_serverPolled)
        return;
    // Suppose the saved sequence is 0x80000064: it becomes 100, and the two datagrams carry
    // sequences 101 and 102 with the reliable bit clear. The acknowledgement and qport are copied
    // from the saved header unchanged.
    const quint32 sequence = qFromLittleEndian<quint32>(m_gameHeader) & 0x7fffffff;
    for (quint32 step = 1; step <= 2; ++step) {
        QByteArray datagram(m_gameHeader, sizeof m_gameHeader);
        qToLittleEndian<quint32>((sequence + step) & 0x7fffffff, datagram.data());
        datagram.append(char(clc_stringcmd));
        // Eleven bytes send the command together with its terminating zero byte.
        datagram.append("disconnect", 11);
        ::send(m_serverFd, datagram.constData(), size_t(datagram.size()), 0);
    }
}

void GameRelay::ApplySettings(const RelaySettings& settings) {
    post([=, this] { settings.ApplyTo(m_app); });
}

void GameRelay::ApplyNames(const RelayNames& names) {
    post([=, this] {
        m_names = names;
        m_app.m_strNick = names.nick;
    });
}

void GameRelay::ApplyTeammates(const QList<TeammateStatus>& teammates) {
    post([=, this] { m_reports.teammates = teammates; });
}

void GameRelay::ShowInGame(const QString& line) {
    post([=, this] { showInGame(line); });
}

void GameRelay::showInGame(const QString& line) {
    if (!m_app.m_bInGame)
        return;
    // The first payload byte is the print level; PRINT_CHAT is followed by the text and a newline.
    QByteArray print(1, char(PRINT_CHAT));
    print += win1252::fromUnicode(line) + '\n';
    m_queue.QueueToClient(svc_print, print);
    if (m_app.m_bCenterprint)
        m_queue.QueueToClient(svc_centerprint, win1252::fromUnicode(line) + '\n');
}

void GameRelay::ShowIrcChat(const QString& nick, const QString& text) {
    post([=, this] {
        if (!m_app.m_bInGame)
            return;
        // The game shows the newest message first: nick, then the text after it.
        m_queue.QueueToClient(svc_print, "\x02" + win1252::fromUnicode(text) + "\n");
        m_queue.QueueToClient(svc_print, "\x03<" + win1252::fromUnicode(nick) + ">");
    });
}

void GameRelay::PlaySoundCue(const QString& name) {
    post([=, this] {
        ProxyContext ctx = context();
        ::PlaySoundCue(ctx, name);
    });
}

void GameRelay::SayFromWindow(const QString& entry) {
    post([=, this] {
        const ProxyContext ctx = context();
        // Team macros are expanded only while in game; otherwise the entry is sent as typed.
        const QString text = m_app.m_bInGame ? ExpandTeamMacros(ctx, entry) : entry;
        const QString line = u'-' + m_names.nickText + QStringLiteral("- ") + text;
        SendTeamCommand(team::TC_TEXT, line);
        const int tts = m_app.m_bTTS;
        // m_bTTS is zeroed around ShowTeamText, so the player's own line is reported as not
        // spoken; the setting is then restored.
        m_app.m_bTTS = 0;
        ShowTeamText(line);
        m_app.m_bTTS = tts;
    });
}

void GameRelay::SetIrcRelayOn(bool on) {
    post([=, this] { m_ircRelayOn = on; });
}

void GameRelay::TellGame(const QString& text) {
    post([=, this] {
        if (!m_app.m_bInGame)
            return;
        // A print, never a console command: the text is shown, not run.
        QByteArray print(1, char(PRINT_HIGH));
        print += win1252::fromUnicode(text) + '\n';
        m_queue.QueueToClient(svc_print, print);
    });
}

void GameRelay::publishState() {
    RelayGameState state{m_app.m_bInGame,  m_app.m_strGameServerAddr, m_app.m_nGameServerPort,
                         m_app.m_nSayTeam, m_app.m_bCenterprint,      m_published.status};
    // The player's state is read again only when a new frame came or the game changed.
    const std::optional<qint32> frame = m_reports.gameState.NewestFrame();
    // PlayerTeamStatus is recomputed only for a new frame or a changed server or in-game flag;
    // otherwise the last published status is reused.
    if (frame != m_statusFrame || state.inGame != m_published.inGame ||
        state.serverAddr != m_published.serverAddr || state.serverPort != m_published.serverPort) {
        m_statusFrame = frame;
        state.status = PlayerTeamStatus(context());
    }
    // An unchanged state is not sent again, so the receiver sees each change once.
    if (state == m_published)
        return;
    m_published = state;
    tell([state](RelayEvents& e) { e.RelayGameStateChanged(state); });
}

// ---------------------------------------------------------------------------------------------
// ProxyHost

void GameRelay::SendTeamCommand(quint8 code, const QString& text) {
    // These ProxyHost methods are called on the relay thread by the filters and forward to the
    // receiver through tell.
    tell([code, text](RelayEvents& e) { e.RelayTeamCommand(code, text); });
}

void GameRelay::ShowTeamText(const QString& line) {
    // showInGame does nothing outside a game, but the receiver is told of the line either way.
    showInGame(line);
    const bool spoken = m_app.m_bTTS != 0;
    tell([line, spoken](RelayEvents& e) { e.RelayTeamText(line, spoken); });
}

void GameRelay::ShowNotice(const QString& line) {
    tell([line](RelayEvents& e) { e.RelayNotice(line); });
}

void GameRelay::SendMircCommand(const QString& line) {
    tell([line](RelayEvents& e) { e.RelayMircCommand(line); });
}

void GameRelay::FireCounter(const QString& url) {
    tell([url](RelayEvents& e) { e.RelayCounter(url); });
}

void GameRelay::SetStatusText(const QString& text) {
    tell([text](RelayEvents& e) { e.RelayStatusText(text); });
}

QString GameRelay::NickText() const {
    return m_names.nickText;
}

QStringList GameRelay::TeamListEntries() const {
    return m_names.team;
}

QStringList GameRelay::IrcRelayEntries() const {
    return m_names.ircRelay;
}

bool GameRelay::IrcRelayOn() const {
    return m_ircRelayOn;
}

bool GameRelay::PlayDesktopSound(const QString& path) {
    // The player is made on first use on the relay thread and destroyed when run() ends.
    if (!m_soundPlayer)
        m_soundPlayer = std::make_unique<SoundPlayer>();
    return m_soundPlayer->Play(path);
}
