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
#include "team/TeamMessage.h"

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
constexpr int kLinkSweepMs = 500;
// A teammate's state line in the log and on standard output.
constexpr qsizetype kStatusLineLength = 120;
constexpr qsizetype kMaxAnonymousLinks = 16;
constexpr qsizetype kMaxAnonymousPerAddress = 4;
// No more connections than this are taken from the listen port in a window: a teammate's
// copy opens one now and then, a flood thousands a second.
constexpr quint32 kAcceptWindowMs = 1000;
constexpr int kMaxAcceptsPerWindow = 500;
// How long a link closed by this program may take to send what is queued for it.
constexpr int kCloseFlushMs = 2000;
// A link on which nothing has arrived for this long is probed with TC_PING, which every copy
// answers with TC_PONG; with nothing for about 30 s more the teammate is taken for gone, so a
// dead link is told within 45 s, sweep included. TCP's own keepalive would take hours.
constexpr quint32 kProbeAfterMs = 15000;
constexpr quint32 kQuietLimitMs = 45000 - kLinkSweepMs;
// Two links to one teammate identified this close together were opened from both ends at
// once; further apart, the older one is a stale link the new one replaces.
constexpr quint32 kCrossedLinksMs = 10000;
// A link this copy opened that ended without a goodbye is opened again after 1, 2, 4, 8, then
// every 15 seconds. An attempt that has neither connected nor been answered after
// kReopenAttemptMs is abandoned (a connect into a dead network would wait minutes), so a
// network that comes back is found again within about 25 seconds.
constexpr quint32 kReopenFirstDelayMs = 1000;
constexpr quint32 kReopenMaxDelayMs = 15000;
constexpr quint32 kReopenAttemptMs = 10000;
// How often the IRC script's presence is looked at: a script started or ended meanwhile is
// noticed by then (and at once when it talks to the program).
constexpr int kIrcWatchMs = 2000;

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

// A server text naming a dotted IPv4 address and a port that fits, or nothing.
std::optional<ServerAddress> dottedServer(const QString& text) {
    std::optional<ServerAddress> found = ::ParseServerText(text);
    if (!found || found->port > TeamProxyCore::kMaxPort || StrictIPv4(found->host).isNull())
        return std::nullopt;
    return found;
}

} // namespace

TeamProxyCore::TeamProxyCore(const QString& startArgument, const QHostAddress& bindAddress,
                             QObject* parent)
    : QObject(parent), m_startArgument(startArgument), m_bindAddress(bindAddress),
      m_soundPlayer(std::make_unique<SoundPlayer>()), m_statusShare(*this), m_relay(this, this) {
    CTeamProxyApp& app = theApp();
    app.m_pCore = this;
    m_strNickText = app.m_strNick;
    m_strServerHost = app.m_strServerAddr;
    // A hand-edited port no server can have would make every transfer of the fields fail.
    const bool portUsable = app.m_nServerPort >= 0 && unsigned(app.m_nServerPort) <= kMaxPort;
    m_nPort = portUsable ? unsigned(app.m_nServerPort) : kDefaultServerPort;
    m_strServerText = FormatServerText(app.m_strServerAddr, m_nPort);
    m_linkSweep.setInterval(kLinkSweepMs);
    connect(&m_linkSweep, &QTimer::timeout, this, &TeamProxyCore::sweepLinks);
    connect(&m_statusShare, &TeamStatusShare::teammatesChanged, this, [this] {
        m_relay.ApplyTeammates(m_statusShare.Teammates());
        emit teamStatusChanged();
    });
    connect(&m_statusShare, &TeamStatusShare::teammateChanged, this,
            [this](const QString& nick, const TeamStatus& status) {
                const TeamStatus& own = m_statusShare.Own();
                emit teammateStatusLine(
                    TeamStatusLine(nick, status, own.inGame ? &own : nullptr, kStatusLineLength));
            });
    m_ircWatch.setInterval(kIrcWatchMs);
    connect(&m_ircWatch, &QTimer::timeout, this, &TeamProxyCore::refreshIrcRelay);
    connect(&m_settingsSaver, &SettingsSaver::failed, this, &TeamProxyCore::settingsNotSaved);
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
    if (const std::optional<ServerAddress> dotted = dottedServer(text))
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
        const std::optional<ServerAddress> found = dottedServer(server);
        if (!found) {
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
    m_ircWatch.stop();
    app.m_strNick = m_strNickText;
    ParseServerText(m_strServerText);
    app.m_strServerAddr = m_strServerHost;
    app.m_nServerPort = int(m_nPort);
    SendTeamCommand(TC_QUIT, m_strNickText);
    abandonReopenings();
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
    emit settingsApplied();
    SaveSettings();
}

void TeamProxyCore::SaveSettings(bool fromGame) {
    CTeamProxyApp settings = theApp();
    // What was taken, not what is half typed: entry 0 is the nick last applied, and the server
    // fields change only when a server text was taken.
    settings.m_strNick = m_teamEntries.value(0, settings.m_strNick);
    settings.m_strServerAddr = m_strServerHost;
    settings.m_nServerPort = int(m_nPort);
    m_settingsSaver.Save(settings, CTeamProxyApp::SettingsPath(), fromGame);
}

void TeamProxyCore::settingsNotSaved(const QString& reason, bool fromGame) {
    ShowNotice(QStringLiteral("(The settings could not be saved to ") +
               CTeamProxyApp::SettingsPath() + QStringLiteral(": ") + reason + u')');
    if (fromGame)
        m_relay.TellGame(QStringLiteral("Vexbridge could not save the settings: ") + reason);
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
    SaveSettings();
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
    if (stopReopeningShown(nick))
        return;
    TeamContext ctx = TeamContextFor();
    team::DropTeammate(ctx, nick);
}

void TeamProxyCore::TakeOverPost(const QString& payload) {
    TeamContext ctx = TeamContextFor();
    team::TakeOverPost(ctx, payload);
}

void TeamProxyCore::ApplyListenPort(unsigned port) {
    SendTeamCommand(TC_QUIT, m_strNickText);
    abandonReopenings();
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
    emit teamLineShown(line, !sayInChannel);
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
    // Only a command typed in the game changes these in the relay.
    const bool settingsChanged =
        app.m_nSayTeam != state.sayTeam || app.m_bCenterprint != state.centerprint;
    const bool gameChanged = app.m_bInGame != state.inGame ||
                             app.m_strGameServerAddr != state.serverAddr ||
                             app.m_nGameServerPort != state.serverPort;
    app.m_bInGame = state.inGame;
    app.m_strGameServerAddr = state.serverAddr;
    app.m_nGameServerPort = state.serverPort;
    app.m_nSayTeam = state.sayTeam;
    app.m_bCenterprint = state.centerprint;
    if (settingsChanged)
        SaveSettings(true);
    if (gameChanged)
        emit gameStateChanged();
    m_statusShare.SetOwn(state.status);
}

void TeamProxyCore::TeammateFeaturesKnown(TeamLink& link) {
    m_statusShare.LinkAnnounced(link);
}

void TeamProxyCore::TeammateStatusChanged(TeamLink& link) {
    m_statusShare.TeammateChanged(link);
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
        endLink(socket, 0, false);
}

TeamHost::Admission TeamProxyCore::AdmitLink(TeamLink* teamLink, const QString& nick) {
    CTeamSocket* fresh = linkSocket(teamLink);
    if (!fresh)
        return Admission::Refused;
    const quint32 now = TickCount();
    const QHostAddress from = fresh->m_peerAddress;
    Admission admission = Admission::New;
    const QList<CTeamSocket*> links = m_peerSockets;
    for (CTeamSocket* other : links) {
        if (other == fresh || !other->IsIdentified() || other->m_strPeerNick != nick)
            continue;
        if (other->m_peerAddress != from) {
            ShowNotice(QStringLiteral("(Refused a second link for ") + nick +
                       QStringLiteral(" from ") + from.toString() + QStringLiteral(": ") + nick +
                       QStringLiteral(" is linked from ") + other->m_peerAddress.toString() + u')');
            // Its nick is not set yet, so the listed teammate keeps its entry.
            ForgetLink(fresh);
            return Admission::Refused;
        }
        // Links opened from both ends at once: both copies keep the one opened by the copy
        // whose nick sorts first, so they keep the same one.
        const bool crossed = other->m_bAccepted != fresh->m_bAccepted &&
                             now - other->m_identifiedTick < kCrossedLinksMs;
        const int order = QString::compare(theApp().m_strNick, nick);
        const bool keepOther =
            crossed && (order < 0 ? !other->m_bAccepted : order > 0 && other->m_bAccepted);
        if (keepOther) {
            retireLink(fresh);
            admission = Admission::Refused;
        } else {
            retireLink(other);
            admission = Admission::Replaces;
        }
        break;
    }
    // A link that took over the entry of one that ended keeps it under the same nick.
    const QString handed = fresh->m_strHandedNick;
    fresh->m_strHandedNick.clear();
    if (!handed.isEmpty()) {
        if (handed == nick && admission == Admission::New)
            admission = Admission::Replaces;
        else
            RemoveTeamEntry(handed);
    }
    // Another link still being made may hold that entry; this one was identified first.
    if (admission == Admission::New) {
        for (CTeamSocket* other : std::as_const(m_peerSockets)) {
            if (other != fresh && !other->IsIdentified() && other->m_strHandedNick == nick &&
                other->m_peerAddress == from) {
                other->m_strHandedNick.clear();
                admission = Admission::Replaces;
                break;
            }
        }
    }
    if (admission != Admission::Refused)
        fresh->m_identifiedTick = now;
    // The teammate answered: whichever end opened the link, nothing needs opening again, even
    // when it answers under another nick now.
    if (Reopening* reopening = reopeningOf(fresh)) {
        reopening->link = nullptr;
        const QString called = reopening->nick;
        stopReopening(called);
    }
    stopReopening(nick);
    return admission;
}

void TeamProxyCore::WrongPassword(TeamLink* link, const QString& nick) {
    if (CTeamSocket* socket = linkSocket(link))
        NoteWrongPassword(socket->m_peerAddress, nick);
    ForgetLink(link);
}

void TeamProxyCore::NoteWrongPassword(const QHostAddress& from, const QString& nick) {
    const bool fresh = m_guessThrottle.RecordFailure(from.toIPv4Address(), nick, TickCount());
    // A new notice shows at once; a guesser's further failures update it with the sweep.
    m_guessNoticeDue = true;
    if (fresh)
        showGuessNotice(true);
    startSweep();
}

void TeamProxyCore::showGuessNotice(bool fresh) {
    if (!m_guessNoticeDue)
        return;
    m_guessNoticeDue = false;
    const QString notice = m_guessThrottle.Notice();
    emit guessNoticeChanged(notice, fresh);
    echoLine(notice);
    if (fresh)
        emit attentionWanted();
}

bool TeamProxyCore::FirstCopy(bool throughIrc, quint8 code, const QString& payload) {
    return m_crossPath.Admit(throughIrc ? CrossPathFilter::Path::Irc : CrossPathFilter::Path::Link,
                             code, payload, TickCount());
}

QStringList TeamProxyCore::TeamEntries() const {
    QStringList entries = m_teamEntries;
    for (const Reopening& reopening : m_reopenings)
        entries << reopening.nick + QStringLiteral(" (reconnecting)");
    return entries;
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
        if (member.nick != nick || member.identity == identity)
            continue;
        const QString old = member.identity;
        member.identity = identity;
        emit ircRelayChanged();
        // A teammate on IRC that took another nick sends its new identity. One also linked
        // here has told it over the link already.
        const QString oldNick = identityNick(old);
        const QString newNick = identityNick(identity);
        if (!old.isEmpty() && oldNick != newNick && !identityLinked(old) &&
            !identityLinked(identity))
            ShowTeammateText(QStringLiteral("(") + oldNick + QStringLiteral(" changed nick to ") +
                             newNick + u')');
        return;
    }
}

QString TeamProxyCore::identityNick(const QString& identity) {
    // "<nick>,<address>:<port>": the nick may hold commas of its own, the address never.
    const qsizetype comma = identity.lastIndexOf(u',');
    return comma >= 0 ? identity.left(comma) : QString();
}

bool TeamProxyCore::identityLinked(const QString& identity) const {
    for (const CTeamSocket* link : m_peerSockets) {
        if (link->IsIdentified() &&
            LinkIdentity(link->m_strPeerNick, link->m_strPeerAddr, link->m_nPeerPort) == identity)
            return true;
    }
    return false;
}

QString TeamProxyCore::IrcTeamEntry(const QString& nick) {
    return nick + QStringLiteral(" (IRC)");
}

QStringList TeamProxyCore::IrcTeamEntries() const {
    QStringList entries;
    for (const IrcRelayMember& member : m_ircRelay) {
        // Reached over a link, the teammate is listed by it already.
        if (!member.identity.isEmpty() && identityLinked(member.identity))
            continue;
        const QString nick = identityNick(member.identity);
        entries << IrcTeamEntry(nick.isEmpty() ? member.nick : nick);
    }
    return entries;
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
    const quint32 now = TickCount();
    if (now - m_acceptWindowTick >= kAcceptWindowMs) {
        m_acceptWindowTick = now;
        m_acceptedInWindow = 0;
    }
    if (++m_acceptedInWindow > kMaxAcceptsPerWindow) {
        // A flood: the rest wait in the kernel's queue until the next window, and callers
        // beyond it try again, so a flood costs this copy a bounded share of its time.
        m_pListenSocket->RestAccepting(int(kAcceptWindowMs - (now - m_acceptWindowTick)) + 1);
        return;
    }
    auto* link = new CTeamSocket(this, TeamChannel::Role::Acceptor);
    if (m_pListenSocket->Accept(*link) != 0) {
        delete link;
        return;
    }
    link->m_peerAddress = link->PeerAddress();
    if (!admitStranger(*link)) {
        link->Close();
        delete link;
        return;
    }
    link->SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    link->SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    link->m_bAccepted = true;
    link->m_acceptedTick = TickCount();
    link->m_heardTick = link->m_acceptedTick;
    const quint32 wait =
        m_guessThrottle.WaitFor(link->m_peerAddress.toIPv4Address(), link->m_acceptedTick);
    if (wait > 0) {
        // Its address gave wrong passwords: the hello is read when the wait is over, and the
        // time it has to say hello starts then.
        link->m_bHeld = true;
        link->m_heldUntilTick = link->m_acceptedTick + wait;
        link->SetReading(false);
    }
    m_peerSockets.append(link);
    startSweep();
}

// Makes room for one more stranger: none from an address that has its share waiting already,
// and the oldest stranger goes when the waiting room is full.
bool TeamProxyCore::admitStranger(const CTeamSocket& link) {
    const QHostAddress from = link.m_peerAddress;
    qsizetype waiting = 0;
    qsizetype fromThere = 0;
    CTeamSocket* oldest = nullptr;
    for (CTeamSocket* other : std::as_const(m_peerSockets)) {
        if (!other->m_bAccepted || other->IsIdentified())
            continue;
        if (!oldest)
            oldest = other;
        ++waiting;
        if (other->m_peerAddress == from)
            ++fromThere;
    }
    if (fromThere >= kMaxAnonymousPerAddress)
        return false;
    if (waiting >= kMaxAnonymousLinks)
        ForgetLink(oldest);
    return true;
}

void TeamProxyCore::startSweep() {
    if (!m_linkSweep.isActive())
        m_linkSweep.start();
}

void TeamProxyCore::sweepLinks() {
    const quint32 now = TickCount();
    const QList<CTeamSocket*> links = m_peerSockets;
    for (CTeamSocket* link : links) {
        if (!m_peerSockets.contains(link))
            continue;
        if (link->IsIdentified()) {
            probeLink(link, now);
        } else if (link->m_bHeld) {
            if (int(now - link->m_heldUntilTick) >= 0) {
                link->m_bHeld = false;
                link->m_acceptedTick = now;
                link->SetReading(true);
            }
        } else if (link->m_bAccepted && now - link->m_acceptedTick >= kHelloTimeoutMs) {
            ForgetLink(link);
        }
    }
    reopenLinks(now);
    showGuessNotice(false);
    if (m_peerSockets.isEmpty() && m_reopenings.isEmpty())
        m_linkSweep.stop();
}

void TeamProxyCore::probeLink(CTeamSocket* link, quint32 now) {
    const quint32 quiet = now - link->m_heardTick;
    if (quiet >= kQuietLimitMs) {
        ShowTeamText(QStringLiteral("(Lost the link to ") + link->m_strPeerNick +
                     QStringLiteral(": no answer for ") + QString::number((quiet + 500) / 1000) +
                     QStringLiteral(" s)"));
        endLink(link, 0, true);
        return;
    }
    if (quiet >= kProbeAfterMs && !link->m_bProbed) {
        link->m_bProbed = true;
        link->Send(FormTeamMessage(TC_PING, m_strNickText));
    }
}

void TeamProxyCore::ConnectTeammate(const QString& host) {
    // The hello names the nick as typed.
    ApplyNick();
    if (host.isEmpty())
        return;
    namelookup::LookupIPv4(host, this, [this, host](QHostAddress addr) {
        if (m_closing)
            return;
        auto* link = new CTeamSocket(this, TeamChannel::Role::Connector);
        link->m_strConnectHost = host;
        link->m_connectAddress = addr;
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
    Reopening* reopening = reopeningOf(link);
    if (error != 0 || m_closing) {
        // Attempts to reach a teammate again fail quietly: the Team list tells of them.
        if (reopening)
            attemptFailed(*reopening, TickCount());
        else if (!m_closing)
            ShowTeamTextQuietly(QStringLiteral("(Connect failed: ") + link->m_strConnectHost +
                                QStringLiteral(": ") + winsock::Describe(error) + u')');
        link->Close();
        link->deleteLater();
        return;
    }
    link->SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    link->SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    link->m_heardTick = TickCount();
    link->m_peerAddress = link->PeerAddress();
    m_peerSockets.append(link);
    startSweep();
    // The hello follows the key exchange, or the offer's going unanswered by a Windows copy.
    link->OfferKeyExchange();
}

void TeamProxyCore::OnLinkClosed(CTeamSocket* link, int error) {
    endLink(link, error, true);
}

void TeamProxyCore::endLink(CTeamSocket* link, int error, bool reopen) {
    const bool listed = m_peerSockets.removeOne(link);
    const QString teammate = link->IsIdentified() ? link->m_strPeerNick : link->m_strHandedNick;
    // The other copy closed this link for a newer one still being made here: that one takes over
    // the teammate's entry, and nothing is shown.
    CTeamSocket* successor =
        listed && reopen && error == 0 && !teammate.isEmpty() ? pendingSuccessor(*link) : nullptr;
    if (successor)
        successor->m_strHandedNick = teammate;
    else if (listed)
        RemoveTeamEntry(teammate);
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
    if (!listed || successor)
        return;
    if (Reopening* reopening = reopeningOf(link)) {
        attemptFailed(*reopening, TickCount());
        return;
    }
    if (reopen && !link->m_bAccepted && !teammate.isEmpty() && !m_closing)
        startReopening(teammate, *link);
}

CTeamSocket* TeamProxyCore::pendingSuccessor(const CTeamSocket& link) const {
    // Prefer a link opened the same way; failing that, one opened from the other end: with links
    // crossed, the other copy may keep that one and close this one before it is identified here.
    // One that already holds an entry keeps it: teammates behind one address each have theirs.
    CTeamSocket* crossed = nullptr;
    for (CTeamSocket* other : m_peerSockets) {
        if (other->IsIdentified() || other->m_bHeld || !other->m_strHandedNick.isEmpty() ||
            other->m_peerAddress != link.m_peerAddress)
            continue;
        if (other->m_bAccepted == link.m_bAccepted)
            return other;
        if (!crossed)
            crossed = other;
    }
    return crossed;
}

void TeamProxyCore::retireLink(CTeamSocket* link) {
    if (m_peerSockets.removeOne(link))
        link->CloseGracefully(kCloseFlushMs);
}

void TeamProxyCore::startReopening(const QString& nick, const CTeamSocket& link) {
    if (link.m_connectAddress.isNull())
        return;
    // Another link to the teammate, or an attempt already under way, is enough.
    for (const CTeamSocket* other : std::as_const(m_peerSockets)) {
        if (other->IsIdentified() && other->m_strPeerNick == nick)
            return;
    }
    for (const Reopening& reopening : std::as_const(m_reopenings)) {
        if (reopening.nick == nick)
            return;
    }
    Reopening reopening;
    reopening.nick = nick;
    reopening.host = link.m_strConnectHost;
    reopening.address = link.m_connectAddress;
    reopening.dueTick = TickCount() + kReopenFirstDelayMs;
    m_reopenings.append(reopening);
    ShowNotice(QStringLiteral("(Reconnecting to ") + reopening.nick + u')');
    emit teamListChanged();
    startSweep();
}

void TeamProxyCore::reopenLinks(quint32 now) {
    for (Reopening& reopening : m_reopenings) {
        if (reopening.link) {
            if (now - reopening.startedTick < kReopenAttemptMs)
                continue;
            CTeamSocket* attempt = reopening.link;
            m_peerSockets.removeOne(attempt);
            attempt->Close();
            attempt->deleteLater();
            attemptFailed(reopening, now);
            continue;
        }
        if (int(now - reopening.dueTick) < 0)
            continue;
        auto* link = new CTeamSocket(this, TeamChannel::Role::Connector);
        link->m_strConnectHost = reopening.host;
        link->m_connectAddress = reopening.address;
        int err = link->Create(AsyncSocket::Type::Stream, 0, m_bindAddress);
        if (!err)
            err = link->Connect(reopening.address, quint16(theApp().m_nListenPort));
        if (err) {
            link->Close();
            link->deleteLater();
            attemptFailed(reopening, now);
            continue;
        }
        reopening.link = link;
        reopening.startedTick = now;
    }
}

void TeamProxyCore::attemptFailed(Reopening& reopening, quint32 now) {
    reopening.link = nullptr;
    reopening.attempts = qMin(reopening.attempts + 1, 8);
    const quint32 delay = qMin(kReopenFirstDelayMs << reopening.attempts, kReopenMaxDelayMs);
    reopening.dueTick = now + delay;
}

TeamProxyCore::Reopening* TeamProxyCore::reopeningOf(const CTeamSocket* link) {
    for (Reopening& reopening : m_reopenings) {
        if (reopening.link == link)
            return &reopening;
    }
    return nullptr;
}

void TeamProxyCore::stopReopening(const QString& nick) {
    const auto before = m_reopenings.size();
    for (qsizetype i = 0; i < m_reopenings.size();) {
        Reopening& reopening = m_reopenings[i];
        if (reopening.nick != nick) {
            ++i;
            continue;
        }
        if (CTeamSocket* attempt = reopening.link) {
            m_peerSockets.removeOne(attempt);
            attempt->Close();
            attempt->deleteLater();
        }
        m_reopenings.removeAt(i);
    }
    if (m_reopenings.size() != before)
        emit teamListChanged();
}

bool TeamProxyCore::stopReopeningShown(const QString& entry) {
    for (const Reopening& reopening : std::as_const(m_reopenings)) {
        if (reopening.nick + QStringLiteral(" (reconnecting)") != entry)
            continue;
        const QString nick = reopening.nick;
        stopReopening(nick);
        ShowTeamTextQuietly(QStringLiteral("(Stopped reconnecting to ") + nick + u')');
        return true;
    }
    return false;
}

void TeamProxyCore::abandonReopenings() {
    for (const Reopening& reopening : std::as_const(m_reopenings)) {
        if (CTeamSocket* attempt = reopening.link) {
            m_peerSockets.removeOne(attempt);
            attempt->Close();
            attempt->deleteLater();
        }
    }
    if (m_reopenings.isEmpty())
        return;
    m_reopenings.clear();
    emit teamListChanged();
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
    m_ddeBridge = std::make_unique<DdeBridge>([this](const DdeServer::Transaction& t) {
        const DdeServer::Reply reply = DdeServerCallback(*this, t);
        // A script that talks to the program runs: it need not wait for the next look.
        if (!m_ircRelayOn)
            refreshIrcRelay();
        return reply;
    });
    // Told once: every later transaction and send fails silently.
    if (!m_ddeBridge->InitDde())
        ShowNotice(QStringLiteral("(IRC relay and speech are off: the IPC folder ") +
                   QFile::decodeName(DdeFolder::location()) +
                   QStringLiteral(" must be a folder of yours that only you can use)"));
    refreshIrcRelay();
    m_ircWatch.start();
}

void TeamProxyCore::refreshIrcRelay() {
    const bool on = !m_closing && m_ddeBridge && m_ddeBridge->IrcScriptReachable();
    if (on == m_ircRelayOn)
        return;
    m_ircRelayOn = on;
    m_relay.SetIrcRelayOn(on);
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
