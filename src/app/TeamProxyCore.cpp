#include "app/TeamProxyCore.h"

#include "app/CTeamProxyApp.h"
#include "app/GameLaunch.h"
#include "app/HandOffRequest.h"
#include "auxiliary/CCounterThread.h"
#include "auxiliary/CMotdThread.h"
#include "auxiliary/WebEndpoints.h"
#include "irc/DdeBridge.h"
#include "irc/DdeServerCallback.h"
#include "platform/DdeFolder.h"
#include "platform/Ipv4Text.h"
#include "platform/NameLookup.h"
#include "platform/SoundPlayer.h"
#include "platform/TickCount.h"
#include "platform/Win1252.h"
#include "platform/WindowRegistry.h"
#include "platform/WinsockErrors.h"
#include "team/CListenSocket.h"
#include "team/CTeamSocket.h"
#include "team/ServerText.h"
#include "team/TeamCodes.h"
#include "team/TeamDispatch.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace team;

namespace {

// Anyone may connect to the listen port. A teammate's copy says hello at once; connections that
// have not after this long are closed by one sweep for all of them. No more than this many wait
// at a time (the oldest makes room), and no more than a few from any one address, so a flood of
// them costs little and cannot use up the descriptors or the places teammates need.
constexpr quint32 kHelloTimeoutMs = 5000;
constexpr int kStrangerSweepMs = 1000;
constexpr qsizetype kMaxAnonymousLinks = 16;
constexpr qsizetype kMaxAnonymousPerAddress = 4;
// How long a link closed by this program may take to send what is queued for it.
constexpr int kCloseFlushMs = 2000;

QString hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

QString socketNotice(quint16 port, int error) {
    return QStringLiteral("(Cannot use UDP port ") + QString::number(port) + QStringLiteral(": ") +
           winsock::Describe(error) + u')';
}

} // namespace

TeamProxyCore::TeamProxyCore(const QString& startArgument, const QHostAddress& bindAddress,
                             QObject* parent)
    : QObject(parent), m_startArgument(startArgument), m_bindAddress(bindAddress),
      m_soundPlayer(std::make_unique<SoundPlayer>()), m_relay(this, this) {
    CTeamProxyApp& app = theApp();
    app.m_pCore = this;
    m_strNickText = app.m_strNick;
    m_strServerHost = app.m_strServerAddr;
    // A hand-edited port no server can have would make every transfer of the fields fail.
    const bool portUsable = app.m_nServerPort >= 0 && unsigned(app.m_nServerPort) <= kMaxPort;
    m_nPort = portUsable ? unsigned(app.m_nServerPort) : kDefaultServerPort;
    m_strServerText = FormatServerText(app.m_strServerAddr, m_nPort);
    m_strangerSweep.setInterval(kStrangerSweepMs);
    connect(&m_strangerSweep, &QTimer::timeout, this, &TeamProxyCore::sweepStrangers);
}

TeamProxyCore::~TeamProxyCore() {
    m_relay.Stop();
    if (theApp().m_pCore == this)
        theApp().m_pCore = nullptr;
    stopWebWorkers();
}

bool TeamProxyCore::Start() {
    CTeamProxyApp& app = theApp();
    discoverLocalAddress();
    if (app.m_nListenPort != 0) {
        const QString runningTitle = FormatServerText(m_strLocalAddr, app.m_nListenPort);
        const QString windowClass = QString::fromLatin1(kWindowClass);
        if (WindowRegistry::exists(windowClass, runningTitle)) {
            // Several copies may run here (--bind, --folder): the argument goes to the one whose
            // window matched, never to whichever registered the service first.
            const qint64 owner = WindowRegistry::ownerPid(windowClass, runningTitle);
            if (!m_startArgument.isEmpty() && owner != 0)
                HandOffToRunningCopy(m_startArgument, owner);
            // The game window takes the front itself once it starts.
            const HandOffRequest request =
                m_launchAtStart ? HandOffRequest::Launch(m_launchServer) : HandOffRequest::Front();
            WindowRegistry::post(windowClass, runningTitle, request.Encode());
            return false;
        }
    }
    m_windowRegistry = std::make_unique<WindowRegistry>(QString::fromLatin1(kWindowClass));
    m_windowRegistry->setReceiver([this](const QByteArray& message) { takeHandOff(message); });
    ApplyListenPort(unsigned(app.m_nListenPort));
    m_teamEntries = {m_strNickText};
    emit teamListChanged();
    noteNickOnTheWire();
    startRelay();
    initDde();
    if (!m_startArgument.isEmpty())
        ConnectTeammate(m_startArgument);
    m_soundPlayer->Play(QDir::currentPath() + QStringLiteral("/sound/app/vxstart.wav"));
    StartMotdThread(false);
    FireCounter(webendpoints::StartupCounterUrl());
    if (m_launchAtStart)
        launchAt(m_launchServer);
    return true;
}

void TeamProxyCore::LaunchAtStart(const QString& server) {
    m_launchAtStart = true;
    m_launchServer = server;
}

QString TeamProxyCore::CheckedServerText(const QString& text) {
    const std::optional<ServerAddress> dotted = ::ParseServerText(text);
    if (dotted && dotted->port <= kMaxPort && !StrictIPv4(dotted->host).isNull())
        return FormatServerText(dotted->host, dotted->port);
    const HostAndPort parts = SplitResolveText(text);
    if (parts.host.isEmpty() || parts.port > kMaxPort)
        return {};
    const QHostAddress addr = namelookup::LookupIPv4Wait(parts.host);
    return addr.isNull() ? QString() : FormatServerText(addr.toString(), parts.port);
}

void TeamProxyCore::takeHandOff(const QByteArray& message) {
    const std::optional<HandOffRequest> request = HandOffRequest::Decode(message);
    if (!request || m_closing)
        return;
    if (request->kind == HandOffRequest::Kind::Front)
        emit frontWanted();
    else
        launchAt(request->server);
}

void TeamProxyCore::launchAt(const QString& server) {
    if (!server.isEmpty()) {
        const std::optional<ServerAddress> found = ::ParseServerText(server);
        if (!found || found->port > kMaxPort || StrictIPv4(found->host).isNull()) {
            ShowNotice(QStringLiteral("(Not launched: ") + server +
                       QStringLiteral(" is no game server)"));
            return;
        }
        TakeServerAddress(found->host, found->port);
    }
    LaunchGame();
}

qsizetype TeamProxyCore::LinkedTeammates() const {
    return std::count_if(m_peerSockets.cbegin(), m_peerSockets.cend(),
                         [](const CTeamSocket* link) { return link->IsIdentified(); });
}

void TeamProxyCore::Shutdown() {
    if (m_closing)
        return;
    m_closing = true;
    CTeamProxyApp& app = theApp();
    if (m_ddeBridge)
        m_ddeBridge->ShutdownDde();
    app.m_strNick = m_strNickText;
    ParseServerText(m_strServerText);
    app.m_strServerAddr = m_strServerHost;
    app.m_nServerPort = int(m_nPort);
    SendTeamCommand(TC_QUIT, m_strNickText);
    while (!m_peerSockets.isEmpty())
        m_peerSockets.takeFirst()->CloseGracefully(kCloseFlushMs);
    abandonConnects();
    m_relay.Stop();
    delete m_pListenSocket;
    m_pListenSocket = nullptr;
    if (m_windowRegistry)
        m_windowRegistry->clear();
}

void TeamProxyCore::discoverLocalAddress() {
    m_strHostName = hostName();
    if (!m_bindAddress.isNull()) {
        m_strLocalAddr = m_bindAddress.toString();
        return;
    }
    QHostAddress found = namelookup::LookupIPv4Wait(m_strHostName);
    // Debian maps the host name to 127.0.1.1; teammates need an address they can reach.
    if (found.isNull() || found.isLoopback()) {
        QHostAddress outward = namelookup::PreferNonLoopback(QNetworkInterface::allAddresses());
        if (!outward.isNull() && !outward.isLoopback())
            found = outward;
    }
    m_strLocalAddr = found.isNull() ? QString() : found.toString();
}

// The game runs on this machine: the client-facing socket listens on loopback unless --bind
// chose an address, so nobody on the network can reach it.
void TeamProxyCore::startRelay() {
    QList<QHostAddress> own = QNetworkInterface::allAddresses();
    if (!m_strLocalAddr.isEmpty())
        own.append(QHostAddress(m_strLocalAddr));
    QList<quint32> ownAddresses;
    for (const QHostAddress& address : own) {
        bool ipv4 = false;
        const quint32 value = address.toIPv4Address(&ipv4);
        if (ipv4)
            ownAddresses.append(value);
    }
    const QHostAddress clientBind =
        m_bindAddress.isNull() ? QHostAddress(QHostAddress::LocalHost) : m_bindAddress;
    RelayNames names{theApp().m_strNick, m_strNickText, m_teamEntries, IrcRelayEntries()};
    const QList<GameRelay::SocketError> errors = m_relay.Start(
        clientBind, m_bindAddress, ownAddresses, RelaySettings::From(theApp()), names);
    for (const GameRelay::SocketError& error : errors)
        ShowNotice(socketNotice(error.port, error.error));
}

void TeamProxyCore::publishNames() {
    m_relay.ApplyNames(
        RelayNames{theApp().m_strNick, m_strNickText, m_teamEntries, IrcRelayEntries()});
}

void TeamProxyCore::SettingsChanged() {
    m_relay.ApplySettings(RelaySettings::From(theApp()));
}

// ---------------------------------------------------------------------------------------------
// Fields

void TeamProxyCore::SetNickText(const QString& text) {
    if (text == m_strNickText)
        return;
    m_strNickText = text;
    publishNames();
}

TeamProxyCore::NickChange TeamProxyCore::ApplyNick() {
    // Entry 0 holds the nick last applied.
    const QString old = m_teamEntries.value(0, m_strNickText);
    if (m_strNickText.isEmpty()) {
        emit nickRefused();
        return NickChange::Blank;
    }
    if (m_strNickText == old)
        return NickChange::Unchanged;
    if (m_teamEntries.isEmpty())
        m_teamEntries.append(m_strNickText);
    else
        m_teamEntries[0] = m_strNickText;
    emit teamListChanged();
    theApp().m_strNick = m_strNickText;
    publishNames();
    SendTeamCommand(TC_HELLO, theApp().BuildIdentity());
    ShowTeamText(QStringLiteral("(") + old + QStringLiteral(" changed nick to ") + m_strNickText +
                 u')');
    noteNickOnTheWire();
    return NickChange::Changed;
}

// Team messages are Windows-1252 so that Windows copies can read them: a nick with letters
// outside it reaches the teammates changed, which the player is told once per nick.
void TeamProxyCore::noteNickOnTheWire() {
    if (win1252::fits(m_strNickText) || m_strNickText == m_strNickNoted)
        return;
    m_strNickNoted = m_strNickText;
    ShowNotice(QStringLiteral("(Teammates see the nick ") + m_strNickText + QStringLiteral(" as ") +
               win1252::toUnicode(win1252::fromUnicode(m_strNickText)) +
               QStringLiteral(": team messages carry Windows-1252 letters only)"));
}

bool TeamProxyCore::ParseServerText(const QString& text) {
    const std::optional<ServerAddress> found = ::ParseServerText(text);
    // A port beyond 65535 would be refused by every later transfer of the fields, and with
    // it the chat entry and every IPC transaction: such a text is no server.
    if (!found || found->port > kMaxPort)
        return false;
    m_strServerHost = found->host;
    m_nPort = found->port;
    m_strServerText = FormatServerText(m_strServerHost, m_nPort);
    emit fieldsChanged();
    return true;
}

bool TeamProxyCore::ResolveServerText(const QString& text) {
    const HostAndPort parts = SplitResolveText(text);
    if (parts.host.isEmpty() || parts.port > kMaxPort)
        return false;
    const QHostAddress addr = namelookup::LookupIPv4Wait(parts.host);
    if (addr.isNull())
        return false;
    TakeServerAddress(addr.toString(), parts.port);
    return true;
}

bool TeamProxyCore::TakeServerField(const QString& text) {
    m_strServerText = text;
    return ParseServerText(text) || ResolveServerText(text);
}

void TeamProxyCore::TakeServerAddress(const QString& host, unsigned port) {
    m_strServerHost = host;
    m_nPort = port;
    m_strServerText = host + u':' + QString::number(port);
    emit fieldsChanged();
}

void TeamProxyCore::TakeServerText(const QString& text) {
    ParseServerText(text);
    m_strServerText = text;
    emit fieldsChanged();
}

bool TeamProxyCore::CaptureServer(const QString& line) {
    if (!ParseServerText(line))
        return false;
    ShowTeamTextQuietly(line);
    ShowTeamTextQuietly(QStringLiteral("(Captured server)"));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The user's actions

void TeamProxyCore::SayEnter(const QString& entry) {
    if (entry.isEmpty())
        return;
    if (!entry.startsWith(u'/')) {
        if (CaptureServer(entry))
            return;
        // While in game the line reports the player's state, which the relay follows.
        if (theApp().m_bInGame) {
            m_relay.SayFromWindow(entry);
            return;
        }
        const QString line = u'-' + m_strNickText + QStringLiteral("- ") + entry;
        SendTeamCommand(TC_TEXT, line);
        ShowTeamTextQuietly(line);
        return;
    }
    const qsizetype blank = entry.indexOf(u' ');
    const QString argument = blank >= 0 ? entry.mid(blank + 1) : QString();
    if (entry.startsWith(QStringLiteral("/w"))) {
        TeamContext ctx = TeamContextFor();
        team::RequestServer(ctx, argument);
    }
    const QString command = entry.left(2).toLower();
    if (command == QStringLiteral("/c")) {
        ConnectTeammate(argument);
    } else if (command == QStringLiteral("/n")) {
        SetNickText(argument);
        emit fieldsChanged();
        ApplyNick();
    }
}

void TeamProxyCore::OnPost() {
    SendTeamCommand(TC_POST, m_strNickText + u' ' + m_strServerText);
    ShowTeamText(QStringLiteral("(") + m_strNickText + QStringLiteral(" posted server)"));
}

void TeamProxyCore::LaunchGame() {
    CTeamProxyApp& app = theApp();
    ApplyNick();
    ParseServerText(m_strServerText);
    app.m_strGameServerAddr = m_strServerHost;
    app.m_nGameServerPort = int(m_nPort);
    // Only a real IPv4 address is a server; anything else leaves the server-facing socket
    // without a peer, so no datagram leaves.
    const QHostAddress server = StrictIPv4(app.m_strGameServerAddr);
    const QString proxyAddr = m_bindAddress.isNull() ? QStringLiteral("127.0.0.1") : m_strLocalAddr;
    m_relay.Launch(Ipv4Endpoint::From(server, quint16(app.m_nGameServerPort)),
                   app.m_strGameServerAddr, app.m_nGameServerPort,
                   Ipv4Endpoint::From(QHostAddress(proxyAddr), GameRelay::kGameClientPort));

    const GameCommand command = SplitGameCommand(app.m_strQ2Cmd);
    const QString workingDir = QDir::currentPath();
    const QString configPath = app.m_strQ2Path + QStringLiteral("baseq2/vx.cfg");
    QString error;
    if (!WriteGameConfig(configPath, workingDir, m_strNickText, proxyAddr, &error)) {
        // Without the file the game would not come through the proxy, so it is not started.
        ShowNotice(QStringLiteral("(Cannot write ") + configPath +
                   QStringLiteral(", so the game was not started: ") + error + u')');
        return;
    }
    StartGame(app.m_strQ2Path, command);
}

void TeamProxyCore::OnGetServer(const QString& nick) {
    TeamContext ctx = TeamContextFor();
    team::GetServer(ctx, nick);
}

void TeamProxyCore::OnDrop(const QString& nick) {
    TeamContext ctx = TeamContextFor();
    team::DropTeammate(ctx, nick);
}

void TeamProxyCore::TakeOverPost(const QString& payload) {
    TeamContext ctx = TeamContextFor();
    team::TakeOverPost(ctx, payload);
}

void TeamProxyCore::ApplyListenPort(unsigned port) {
    SendTeamCommand(TC_QUIT, m_strNickText);
    while (!m_peerSockets.isEmpty()) {
        CTeamSocket* link = m_peerSockets.takeFirst();
        RemoveTeamEntry(link->m_strPeerNick);
        link->CloseGracefully(kCloseFlushMs);
    }
    abandonConnects();
    delete m_pListenSocket;
    m_pListenSocket = new CListenSocket(this);
    int err = m_pListenSocket->Create(AsyncSocket::Type::Stream, quint16(port), m_bindAddress);
    if (!err)
        err = m_pListenSocket->Listen(5);
    if (err)
        ShowNotice(QStringLiteral("(Cannot use listen port ") + QString::number(port) +
                   QStringLiteral(": ") + winsock::Describe(err) + u')');
    const QString title = FormatServerText(m_strLocalAddr, port);
    if (m_windowRegistry)
        m_windowRegistry->setTitle(title);
    emit titleChanged(title);
}

// ---------------------------------------------------------------------------------------------
// Showing lines

void TeamProxyCore::ShowTeamTextQuietly(const QString& line) {
    showLine(line, true, false, true);
}

void TeamProxyCore::ShowTeamText(const QString& line) {
    showLine(line, true, true, true);
}

void TeamProxyCore::ShowTeammateText(const QString& line) {
    showLine(line, false, true, true);
}

void TeamProxyCore::showLine(const QString& line, bool sayInChannel, bool spoken, bool inGame) {
    const CTeamProxyApp& app = theApp();
    logLine(line);
    if (spoken) {
        QString said = line;
        if (m_windowActive) {
            const qsizetype dash = line.indexOf(QStringLiteral("- "));
            said = dash >= 0 ? line.mid(dash + 2) : line.mid(1);
        }
        SpeakText(said);
    }
    if (inGame)
        m_relay.ShowInGame(line);
    if (app.m_bIrc && sayInChannel)
        SendMircCommand(QStringLiteral("/vx.vxchat ") + line);
    emit attentionWanted();
}

void TeamProxyCore::ShowNotice(const QString& line) {
    AppendChatLog(line);
}

void TeamProxyCore::AppendChatLog(const QString& line) {
    // Worker threads hand their lines over; the log belongs to the main thread.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            logLine(line);
            emit attentionWanted();
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void TeamProxyCore::PrependChatLog(const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            emit textPrepended(text);
            echoLine(text);
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void TeamProxyCore::logLine(const QString& line) {
    emit lineLogged(line);
    echoLine(line);
}

void TeamProxyCore::echoLine(const QString& text) {
    if (!theApp().m_bEchoLog)
        return;
    QByteArray out = text.toUtf8();
    out.replace("\r\n", "\n");
    if (!out.endsWith('\n'))
        out += '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

quint32 TeamProxyCore::TickCount() {
    return ::TickCount();
}

// ---------------------------------------------------------------------------------------------
// RelayEvents

void TeamProxyCore::RelayTeamCommand(quint8 code, const QString& text) {
    SendTeamCommand(code, text);
}

void TeamProxyCore::RelayTeamText(const QString& line, bool spoken) {
    showLine(line, true, spoken, false);
}

void TeamProxyCore::RelayNotice(const QString& line) {
    ShowNotice(line);
}

void TeamProxyCore::RelayMircCommand(const QString& line) {
    SendMircCommand(line);
}

void TeamProxyCore::RelayCounter(const QString& url) {
    FireCounter(url);
}

void TeamProxyCore::RelayStatusText(const QString& text) {
    emit statusTextChanged(text);
}

void TeamProxyCore::RelayGameStateChanged(const RelayGameState& state) {
    CTeamProxyApp& app = theApp();
    app.m_bInGame = state.inGame;
    app.m_strGameServerAddr = state.serverAddr;
    app.m_nGameServerPort = state.serverPort;
    app.m_nSayTeam = state.sayTeam;
    app.m_bCenterprint = state.centerprint;
}

void TeamProxyCore::RelayOversizedDatagram(bool fromClient) {
    emit oversizedDatagram(fromClient);
}

// ---------------------------------------------------------------------------------------------
// TeamHost

TeamContext TeamProxyCore::TeamContextFor() {
    return TeamContext{theApp(), m_pendingPings, *this};
}

QList<TeamLink*> TeamProxyCore::TeamLinks() const {
    return QList<TeamLink*>(m_peerSockets.cbegin(), m_peerSockets.cend());
}

CTeamSocket* TeamProxyCore::linkSocket(const TeamLink* link) const {
    for (CTeamSocket* socket : m_peerSockets) {
        if (static_cast<const TeamLink*>(socket) == link)
            return socket;
    }
    return nullptr;
}

bool TeamProxyCore::IsLinked(const TeamLink* link) const {
    return linkSocket(link) != nullptr;
}

void TeamProxyCore::ForgetLink(TeamLink* link) {
    if (CTeamSocket* socket = linkSocket(link))
        OnLinkClosed(socket, 0);
}

void TeamProxyCore::AddTeamEntry(const QString& nick) {
    m_teamEntries.append(nick);
    emit teamListChanged();
    publishNames();
}

void TeamProxyCore::RemoveTeamEntry(const QString& nick) {
    if (nick.isEmpty())
        return;
    // Entry 0 is the own nick: a teammate's nick that matches it must not take it away.
    for (qsizetype i = 1; i < m_teamEntries.size(); ++i) {
        if (m_teamEntries[i].compare(nick, Qt::CaseInsensitive) == 0) {
            m_teamEntries.removeAt(i);
            emit teamListChanged();
            publishNames();
            return;
        }
    }
}

QString TeamProxyCore::NickText() const {
    return m_strNickText;
}

QStringList TeamProxyCore::IrcRelayEntries() const {
    QStringList entries;
    for (const IrcRelayMember& member : m_ircRelay)
        entries << member.nick;
    return entries;
}

QString TeamProxyCore::IrcRelayIdentity(const QString& nick) const {
    for (const IrcRelayMember& member : m_ircRelay) {
        if (member.nick == nick)
            return member.identity;
    }
    return {};
}

void TeamProxyCore::AddIrcRelayMember(const QString& nick) {
    m_ircRelay.append({nick, QString()});
    emit ircRelayChanged();
    publishNames();
}

void TeamProxyCore::SetIrcRelayIdentity(const QString& nick, const QString& identity) {
    for (IrcRelayMember& member : m_ircRelay) {
        if (member.nick == nick) {
            member.identity = identity;
            return;
        }
    }
}

bool TeamProxyCore::RemoveIrcRelayMember(const QString& nick) {
    for (qsizetype i = 0; i < m_ircRelay.size(); ++i) {
        if (m_ircRelay[i].nick == nick) {
            m_ircRelay.removeAt(i);
            emit ircRelayChanged();
            publishNames();
            return true;
        }
    }
    return false;
}

void TeamProxyCore::PlaySoundCue(const QString& name) {
    m_relay.PlaySoundCue(name);
}

void TeamProxyCore::ShowIrcChat(const QString& nick, const QString& text) {
    m_relay.ShowIrcChat(nick, text);
}

void TeamProxyCore::SendTeamCommand(quint8 code, const QString& text) {
    TeamContext ctx = TeamContextFor();
    team::SendTeamCommand(ctx, code, text);
}

// ---------------------------------------------------------------------------------------------
// Team links

void TeamProxyCore::AcceptTeammate() {
    auto* link = new CTeamSocket(this);
    if (m_pListenSocket->Accept(*link) != 0) {
        delete link;
        return;
    }
    if (!admitStranger(*link)) {
        link->Close();
        delete link;
        return;
    }
    link->SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    link->SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    link->m_bAccepted = true;
    link->m_acceptedTick = TickCount();
    m_peerSockets.append(link);
    if (!m_strangerSweep.isActive())
        m_strangerSweep.start();
}

// Makes room for one more stranger: none from an address that has its share waiting already,
// and the oldest stranger goes when the waiting room is full.
bool TeamProxyCore::admitStranger(const CTeamSocket& link) {
    const QHostAddress from = link.PeerAddress();
    qsizetype waiting = 0;
    qsizetype fromThere = 0;
    CTeamSocket* oldest = nullptr;
    for (CTeamSocket* other : std::as_const(m_peerSockets)) {
        if (!other->m_bAccepted || other->IsIdentified())
            continue;
        if (!oldest)
            oldest = other;
        ++waiting;
        if (other->PeerAddress() == from)
            ++fromThere;
    }
    if (fromThere >= kMaxAnonymousPerAddress)
        return false;
    if (waiting >= kMaxAnonymousLinks)
        ForgetLink(oldest);
    return true;
}

void TeamProxyCore::sweepStrangers() {
    const quint32 now = TickCount();
    bool waiting = false;
    const QList<CTeamSocket*> links = m_peerSockets;
    for (CTeamSocket* link : links) {
        if (!link->m_bAccepted || link->IsIdentified())
            continue;
        if (now - link->m_acceptedTick >= kHelloTimeoutMs)
            ForgetLink(link);
        else
            waiting = true;
    }
    if (!waiting)
        m_strangerSweep.stop();
}

void TeamProxyCore::ConnectTeammate(const QString& host) {
    // The hello names the nick as typed.
    ApplyNick();
    if (host.isEmpty())
        return;
    namelookup::LookupIPv4(host, this, [this, host](QHostAddress addr) {
        if (m_closing)
            return;
        auto* link = new CTeamSocket(this);
        link->m_strConnectHost = host;
        int err = addr.isNull() ? winsock::kHostNotFound
                                : link->Create(AsyncSocket::Type::Stream, 0, m_bindAddress);
        if (!err)
            err = link->Connect(addr, quint16(theApp().m_nListenPort));
        if (err) {
            OnTeammateConnected(link, err);
            return;
        }
        m_connectingLinks.append(link);
    });
}

void TeamProxyCore::OnTeammateConnected(CTeamSocket* link, int error) {
    m_connectingLinks.removeOne(link);
    if (error != 0 || m_closing) {
        if (!m_closing)
            ShowTeamTextQuietly(QStringLiteral("(Connect failed: ") + link->m_strConnectHost +
                                QStringLiteral(": ") + winsock::Describe(error) + u')');
        link->Close();
        link->deleteLater();
        return;
    }
    link->SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    link->SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    m_peerSockets.append(link);
    TeamContext ctx = TeamContextFor();
    team::SendHello(ctx, *link);
}

void TeamProxyCore::OnLinkClosed(CTeamSocket* link, int error) {
    const bool listed = m_peerSockets.removeOne(link);
    if (listed)
        RemoveTeamEntry(link->m_strPeerNick);
    if (error == 0) {
        link->CloseGracefully(kCloseFlushMs);
    } else {
        link->Close();
        link->deleteLater();
    }
    // A stranger that never said who it is goes without a line: under a flood there would be
    // one for each connection.
    if (listed && error != 0 && link->IsIdentified())
        ShowTeamText(QStringLiteral("(") + link->m_strPeerNick + QStringLiteral(" dropped: ") +
                     winsock::Describe(error) + u')');
}

void TeamProxyCore::abandonConnects() {
    // Connections still being made belong to the links being dropped.
    for (CTeamSocket* link : std::as_const(m_connectingLinks)) {
        link->Close();
        link->deleteLater();
    }
    m_connectingLinks.clear();
}

// ---------------------------------------------------------------------------------------------
// IRC and speech through the local DDE counterpart

void TeamProxyCore::initDde() {
    m_ddeBridge = std::make_unique<DdeBridge>(
        [this](const DdeServer::Transaction& t) { return DdeServerCallback(*this, t); });
    // Told once: every later transaction and send fails silently.
    if (!m_ddeBridge->InitDde())
        ShowNotice(QStringLiteral("(IRC relay and speech are off: the IPC folder ") +
                   QFile::decodeName(DdeFolder::location()) +
                   QStringLiteral(" must be a folder of yours that only you can use)"));
}

void TeamProxyCore::SendMircCommand(const QString& line) {
    if (m_ddeBridge)
        m_ddeBridge->SendMircCommand(line);
}

void TeamProxyCore::SpeakText(const QString& text) {
    const CTeamProxyApp& app = theApp();
    if (!app.m_bTTS || (app.m_bNoGameTTS && app.m_bInGame))
        return;
    if (m_ddeBridge)
        m_ddeBridge->Speak(text);
}

void TeamProxyCore::HandOffToRunningCopy(const QString& startArgument, qint64 pid) {
    DdeBridge::HandOff(startArgument, pid);
}

// ---------------------------------------------------------------------------------------------
// Background web requests

MotdActions TeamProxyCore::motdActions() {
    // The message may arrive after the core has gone.
    const QPointer<TeamProxyCore> core(this);
    auto toCore = [core](void (TeamProxyCore::*call)(const QString&)) {
        return [core, call](const QString& text) {
            if (core)
                (core.data()->*call)(text);
        };
    };
    MotdActions actions;
    actions.fireCounter = toCore(&TeamProxyCore::FireCounter);
    actions.appendChatLog = toCore(&TeamProxyCore::AppendChatLog);
    actions.prependChatLog = toCore(&TeamProxyCore::PrependChatLog);
    return actions;
}

void TeamProxyCore::StartMotdThread(bool forced) {
    trackWebWorker(CMotdThread::Start(forced, motdActions()));
}

void TeamProxyCore::FireCounter(const QString& url) {
    trackWebWorker(CCounterThread::Start(url));
}

void TeamProxyCore::trackWebWorker(QThread* worker) {
    m_webWorkers.removeAll(nullptr);
    m_webWorkers.append(worker);
}

// A web request still running when the core goes would outlive the application object it
// runs under; each is asked to stop and given a moment to.
void TeamProxyCore::stopWebWorkers() {
    for (const QPointer<QThread>& worker : std::as_const(m_webWorkers)) {
        if (worker)
            worker->requestInterruption();
    }
    for (const QPointer<QThread>& worker : std::as_const(m_webWorkers)) {
        if (worker && worker->wait(kWebWorkerStopMs))
            delete worker.data();
    }
    m_webWorkers.clear();
}
