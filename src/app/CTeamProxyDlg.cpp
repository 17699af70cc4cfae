#include "app/CTeamProxyDlg.h"

#include "app/CTeamProxyApp.h"
#include "app/GameLaunch.h"
#include "auxiliary/CAboutDlg.h"
#include "auxiliary/CConnectDlg.h"
#include "auxiliary/CCounterThread.h"
#include "auxiliary/CMotdThread.h"
#include "auxiliary/CPreferencesDlg.h"
#include "auxiliary/DialogUnits.h"
#include "auxiliary/EmailCommand.h"
#include "auxiliary/WebEndpoints.h"
#include "irc/CChatLogEdit.h"
#include "irc/DdeBridge.h"
#include "irc/DdeServerCallback.h"
#include "platform/DdeFolder.h"
#include "platform/Ipv4Text.h"
#include "platform/NameLookup.h"
#include "platform/SoundPlayer.h"
#include "platform/TickCount.h"
#include "platform/Win1252.h"
#include "platform/WindowFlash.h"
#include "platform/WindowRegistry.h"
#include "platform/WinsockErrors.h"
#include "proxy/CProxySocket.h"
#include "proxy/ProxyContext.h"
#include "team/CListenSocket.h"
#include "team/CTeamListBox.h"
#include "team/CTeamSocket.h"
#include "team/ServerText.h"
#include "team/TeamCodes.h"
#include "team/TeamDispatch.h"
#include "team/TeamMessage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QUrl>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace team;

namespace {

// The window's own texts.
const char* const kStartupTitle = "Tarnwick RULE!";
const char* const kDisconnected = "Disconnected";
const char* const kChatEntryName = "Team chat entry";
const char* const kInvalidServer = "Invalid server address";
const char* const kNickBlank = "Nickname must not be blank";
const char* const kClientMtu = "Error: client packet bigger than MTU";
const char* const kServerMtu = "Error: server packet bigger than MTU";
const char* const kListenQuestion =
    "Changing the listen port requires dropping any current teammates.";
const char* const kListenCaption = "Changing Listen Port";
const char* const kPortRange = "Please enter an integer between 0 and 65535.";

constexpr quint16 kClientFacingPort = 27909;
constexpr quint16 kServerFacingPort = 27901;
constexpr quint16 kGameClientPort = 27902;
constexpr unsigned kMaxPort = 65535;
// Anyone may connect to the listen port. A teammate's copy says hello at once; connections that
// have not after this long are closed, and no more than this many wait at a time (the oldest
// makes room), so a flood of them cannot use up the descriptors teammates need.
constexpr int kHelloTimeoutMs = 5000;
constexpr qsizetype kMaxAnonymousLinks = 16;
// How long a link closed by this program may take to send what is queued for it.
constexpr int kCloseFlushMs = 2000;

QString hostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QString::fromLocal8Bit(buffer);
}

} // namespace

CTeamProxyDlg::CTeamProxyDlg(const QString& startArgument, const QHostAddress& bindAddress,
                             QWidget* parent)
    : QDialog(parent), m_startArgument(startArgument), m_bindAddress(bindAddress),
      m_soundPlayer(std::make_unique<SoundPlayer>()) {
    // The pictures live in the core library, whose resources are not registered by themselves.
    Q_INIT_RESOURCE(vexbridge);
    CTeamProxyApp& app = theApp();
    app.m_pMainWnd = this;
    m_strNickText = app.m_strNick;
    m_strServerHost = app.m_strServerAddr;
    // A hand-edited port no server can have would make every transfer of the controls fail.
    const bool portUsable = app.m_nServerPort >= 0 && unsigned(app.m_nServerPort) <= kMaxPort;
    m_nPort = portUsable ? unsigned(app.m_nServerPort) : kDefaultServerPort;
    m_strServerText = FormatServerText(app.m_strServerAddr, m_nPort);

    setWindowTitle(QStringLiteral("VX"));
    setWindowIcon(QIcon(QStringLiteral(":/vexbridge/icon.png")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    buildMenu();
    buildControls();
    UpdateData(false);

    m_flashTimer.setInterval(500);
    connect(&m_flashTimer, &QTimer::timeout, this, &CTeamProxyDlg::onFlashTimer);
}

CTeamProxyDlg::~CTeamProxyDlg() {
    // The sockets are the window's children and go with it; after Exit or Esc nothing was
    // said to anyone.
    if (theApp().m_pMainWnd == this)
        theApp().m_pMainWnd = nullptr;
    stopWebWorkers();
}

// A web request still running when the window goes would outlive the application object it
// runs under; each is asked to stop and given a moment to.
void CTeamProxyDlg::stopWebWorkers() {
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

void CTeamProxyDlg::trackWebWorker(QThread* worker) {
    m_webWorkers.removeAll(nullptr);
    m_webWorkers.append(worker);
}

QRect CTeamProxyDlg::dlu(int x, int y, int w, int h) const {
    auto px = [this](int v) { return (v * m_baseX + 2) / 4; };
    auto py = [this](int v) { return (v * m_baseY + 4) / 8; };
    return QRect(px(x), py(y) + m_menuHeight, px(w), py(h));
}

void CTeamProxyDlg::buildMenu() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setNativeMenuBar(false);
    auto add = [this](QMenu* menu, const char* text, int id, auto handler) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    add(file, "Manual &Connect...", 32777, [this] { OnManualConnect(); });
    add(file, "&Launch", 32785, [this] { LaunchGame(); });
    add(file, "&Post Server", 32791, [this] { OnPost(); });
    file->addSeparator();
    add(file, "Pr&eferences...", 32784, [this] { OnPreferences(); });
    file->addSeparator();
    add(file, "E&xit", 32778, [this] { onExit(); });
    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    add(help, "MOTD", 32796, [this] { OnMotd(); });
    add(help, "View &Readme", 32781, [this] { OnViewReadme(); });
    // Without an address chosen at build time there is no one to write to.
    if (!FeedbackAddress().isEmpty())
        add(help, "&Email Authors", 32782, [this] { OnEmailAuthors(); });
    help->addSeparator();
    add(help, "&About VX...", 32783, [this] { OnAbout(); });
    m_menuHeight = m_menuBar->sizeHint().height();
}

void CTeamProxyDlg::buildControls() {
    // Dialog units follow the font's average character size, as the layout was drawn in them.
    QFontMetrics fm(font());
    m_baseX = qMax(1, (fm.horizontalAdvance(
                           QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                           26 +
                       1) /
                          2);
    m_baseY = qMax(1, fm.height());
    const QRect frame = dlu(0, 0, 253, 183);
    setFixedSize(frame.width(), frame.height() + m_menuHeight);
    m_menuBar->setGeometry(0, 0, frame.width(), m_menuHeight);

    auto label = [this](const char* text, QRect r, bool shown = true) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setGeometry(r);
        l->setVisible(shown);
        return l;
    };
    auto edit = [this](int id, QRect r, bool shown = true) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setGeometry(r);
        e->setVisible(shown);
        return e;
    };
    auto button = [this](int id, const char* text, QRect r, bool shown = true) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->setGeometry(r);
        b->setVisible(shown);
        b->setAutoDefault(false);
        return b;
    };

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setGeometry(dlu(5, 2, 243, 38));
    banner->setPixmap(QPixmap(QStringLiteral(":/vexbridge/banner.png")));
    banner->setScaledContents(true);

    QLabel* nickLabel = label("Nick", dlu(5, 49, 16, 8));
    m_nickEdit = edit(1003, dlu(37, 47, 101, 14));
    nickLabel->setBuddy(m_nickEdit);
    QLabel* serverLabel = label("Server", dlu(5, 65, 22, 8));
    m_serverEdit = edit(1001, dlu(37, 63, 101, 14));
    serverLabel->setBuddy(m_serverEdit);
    QLabel* portLabel = label("Port", dlu(135, 57, 14, 8), false);
    m_portEdit = edit(1002, dlu(149, 55, 49, 14), false);
    portLabel->setBuddy(m_portEdit);
    m_launchButton = button(1000, "Launch", dlu(203, 47, 45, 14));
    m_postButton = button(1010, "Post", dlu(203, 63, 45, 14));
    m_sayEnterButton = button(1017, "SayEnter", dlu(163, 68, 24, 11), false);
    m_sayEnterButton->setDefault(true);
    QLabel* chatLabel = label("Team chat", dlu(5, 84, 35, 8));
    m_statusText = label(kDisconnected, dlu(63, 84, 45, 8), false);
    m_statusText->setObjectName(QStringLiteral("1006"));
    // It shows location names from shared files: never as markup.
    m_statusText->setTextFormat(Qt::PlainText);
    label("IRC Relay", dlu(133, 82, 32, 8), false);
    m_ircRelayList = new QListWidget(this);
    m_ircRelayList->setObjectName(QStringLiteral("1012"));
    m_ircRelayList->setGeometry(dlu(123, 86, 50, 36));
    m_ircRelayList->hide();
    QLabel* teamLabel = label("Team", dlu(202, 84, 19, 8));
    m_teamList = new CTeamListBox(this);
    m_teamList->setObjectName(QStringLiteral("1007"));
    m_teamList->setGeometry(dlu(203, 94, 45, 82));
    m_chatLog = new CChatLogEdit(this);
    m_chatLog->setObjectName(QStringLiteral("1008"));
    m_chatLog->setGeometry(dlu(5, 94, 193, 64));
    m_chatEntry = edit(1009, dlu(5, 162, 193, 14));
    chatLabel->setBuddy(m_chatLog);
    teamLabel->setBuddy(m_teamList);
    // The only field without a label of its own.
    m_chatEntry->setAccessibleName(QString::fromLatin1(kChatEntryName));
    DialogUnits(font()).WidenToFit(this);
    m_menuBar->setGeometry(0, 0, width(), m_menuHeight);
    m_chatLog->setChatEntry(m_chatEntry);
    m_chatLog->setCaptureServer([this](const QString& text) {
        if (!CaptureServer(text))
            return false;
        UpdateData(false);
        return true;
    });
    m_chatLog->setSoundChosen([this](const QString& cue) {
        PlaySoundCue(cue);
        SendTeamCommand(TC_SOUND, cue);
    });

    connect(m_launchButton, &QPushButton::clicked, this, &CTeamProxyDlg::LaunchGame);
    connect(m_postButton, &QPushButton::clicked, this, &CTeamProxyDlg::OnPost);
    connect(m_sayEnterButton, &QPushButton::clicked, this, &CTeamProxyDlg::OnSayEnter);
    connect(m_teamList, &CTeamListBox::getServerRequested, this, &CTeamProxyDlg::OnGetServer);
    connect(m_teamList, &CTeamListBox::dropRequested, this, &CTeamProxyDlg::OnDrop);
    m_nickEdit->installEventFilter(this);
    m_serverEdit->installEventFilter(this);
}

// Leaving the field means moving to another control by keyboard or mouse. A menu, a popup, a
// message box or another window taking the focus for a while is not leaving: the field gets
// the focus back, and acting there would open a box over the menu or announce a half-typed nick.
bool CTeamProxyDlg::leavesField(const QEvent* focusOut) {
    switch (static_cast<const QFocusEvent*>(focusOut)->reason()) {
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
    case Qt::ActiveWindowFocusReason:
        return false;
    default:
        return true;
    }
}

bool CTeamProxyDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && !m_closing && leavesField(event)) {
        if (watched == m_nickEdit)
            ApplyNick();
        else if (watched == m_serverEdit)
            onServerEditLeft();
    }
    return QDialog::eventFilter(watched, event);
}

bool CTeamProxyDlg::UpdateData(bool save) {
    if (!save) {
        m_nickEdit->setText(m_strNickText);
        m_portEdit->setText(QString::number(m_nPort));
        m_chatEntry->setText(m_strChatEntry);
        m_serverEdit->setText(m_strServerText);
        return true;
    }
    m_strNickText = m_nickEdit->text();
    bool ok = false;
    const qulonglong port = m_portEdit->text().trimmed().toULongLong(&ok);
    if (!ok || port > 65535) {
        QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kPortRange));
        m_portEdit->setFocus();
        return false;
    }
    m_nPort = unsigned(port);
    m_strChatEntry = m_chatEntry->text();
    m_strServerText = m_serverEdit->text();
    return true;
}

void CTeamProxyDlg::setTitle(const QString& title) {
    setWindowTitle(title);
    if (m_windowRegistry)
        m_windowRegistry->setTitle(title);
}

bool CTeamProxyDlg::OnInitDialog() {
    CTeamProxyApp& app = theApp();
    discoverLocalAddress();

    if (app.m_nListenPort != 0) {
        setWindowTitle(QString::fromLatin1(kStartupTitle));
        const QString runningTitle = FormatServerText(m_strLocalAddr, app.m_nListenPort);
        const QString windowClass = QString::fromLatin1(kWindowClass);
        if (WindowRegistry::exists(windowClass, runningTitle)) {
            // Several copies may run here (--bind, --folder): the argument goes to the one whose
            // window matched, never to whichever registered the service first.
            const qint64 owner = WindowRegistry::ownerPid(windowClass, runningTitle);
            if (!m_startArgument.isEmpty() && owner != 0)
                HandOffToRunningCopy(m_startArgument, owner);
            return false;
        }
    }
    m_windowRegistry = std::make_unique<WindowRegistry>(QString::fromLatin1(kWindowClass));

    ApplyListenPort(unsigned(app.m_nListenPort), false);
    m_teamList->AddString(m_strNickText);
    noteNickOnTheWire();
    createProxySockets();
    InitDde();
    if (!m_startArgument.isEmpty())
        ConnectTeammate(m_startArgument);
    m_soundPlayer->Play(QDir::currentPath() + QStringLiteral("/sound/app/vxstart.wav"));
    StartMotdThread(false);
    FireCounter(webendpoints::StartupCounterUrl());
    return true;
}

void CTeamProxyDlg::discoverLocalAddress() {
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

void CTeamProxyDlg::createProxySockets() {
    // Looked up once: the relay checks every datagram from the game client against them.
    QList<QHostAddress> own = QNetworkInterface::allAddresses();
    if (!m_strLocalAddr.isEmpty())
        own.append(QHostAddress(m_strLocalAddr));
    m_ownAddresses.clear();
    for (const QHostAddress& address : own) {
        bool ipv4 = false;
        const quint32 value = address.toIPv4Address(&ipv4);
        if (ipv4)
            m_ownAddresses.append(value);
    }
    const QHostAddress bind = m_bindAddress;
    m_pClientSocket = new CProxySocket(this);
    if (int err = m_pClientSocket->Create(AsyncSocket::Type::Datagram, kClientFacingPort, bind))
        notice(QStringLiteral("(Cannot use UDP port %1: %2)")
                   .arg(QString::number(kClientFacingPort), winsock::Describe(err)));
    m_pServerSocket = new CProxySocket(this);
    if (int err = m_pServerSocket->Create(AsyncSocket::Type::Datagram, kServerFacingPort, bind))
        notice(QStringLiteral("(Cannot use UDP port %1: %2)")
                   .arg(QString::number(kServerFacingPort), winsock::Describe(err)));
}

bool CTeamProxyDlg::IsOwnAddress(quint32 ipv4) const {
    return ipv4 >> 24 == 127 || m_ownAddresses.contains(ipv4);
}

bool CTeamProxyDlg::IsRelaySocket(Ipv4Endpoint endpoint) const {
    const bool relayPort = endpoint.port == kClientFacingPort || endpoint.port == kServerFacingPort;
    if (!relayPort)
        return false;
    // Bound to every address, the relay's sockets answer at each of this machine's addresses.
    return m_bindAddress.isNull() ? IsOwnAddress(endpoint.address)
                                  : endpoint.address == m_bindAddress.toIPv4Address();
}

void CTeamProxyDlg::notice(const QString& line) {
    AppendChatLog(line);
}

void CTeamProxyDlg::ReportOversizedDatagram(bool fromClient) {
    if (m_mtuBoxOpen)
        return;
    m_mtuBoxOpen = true;
    // Shown from the event loop, after the relay step has returned: the box's nested loop
    // goes on relaying, and datagrams that are too large meanwhile are dropped unseen.
    QMetaObject::invokeMethod(
        this,
        [this, fromClient] {
            QMessageBox box(QMessageBox::NoIcon, CTeamProxyApp::AppName(),
                            QString::fromLatin1(fromClient ? kClientMtu : kServerMtu),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("mtuBox"));
            box.exec();
            m_mtuBoxOpen = false;
        },
        Qt::QueuedConnection);
}

bool CTeamProxyDlg::ApplyListenPort(unsigned port, bool confirm) {
    if (confirm) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kListenCaption),
                        QString::fromLatin1(kListenQuestion), QMessageBox::Ok | QMessageBox::Cancel,
                        this);
        box.setObjectName(QStringLiteral("listenPortQuestion"));
        if (box.exec() != QMessageBox::Ok)
            return false;
    }
    SendTeamCommand(TC_QUIT, m_nickEdit->text());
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
        notice(QStringLiteral("(Cannot use listen port %1: %2)")
                   .arg(QString::number(port), winsock::Describe(err)));
    setTitle(FormatServerText(m_strLocalAddr, port));
    return true;
}

void CTeamProxyDlg::RemoveTeamEntry(const QString& nick) {
    if (nick.isEmpty())
        return;
    // Entry 0 is the own nick: a teammate's nick that matches it must not take it away.
    m_teamList->DeleteString(m_teamList->FindStringExact(1, nick));
}

// ---------------------------------------------------------------------------------------------
// Attention flash

void CTeamProxyDlg::ShowAttentionFlash() {
    if (isActiveWindow() || m_bFlashing || theApp().m_bInGame)
        return;
    m_flashTimer.start();
    m_bFlashing = 1;
}

void CTeamProxyDlg::onFlashTimer() {
    if (!theApp().m_bInGame && !isActiveWindow()) {
        windowflash::Flash(this, true);
        return;
    }
    m_flashTimer.stop();
    m_bFlashing = 0;
    windowflash::Flash(this, false);
}

void CTeamProxyDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_bFlashing) {
        m_flashTimer.stop();
        m_bFlashing = 0;
        windowflash::Flash(this, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Ending

void CTeamProxyDlg::keyPressEvent(QKeyEvent* event) {
    // Enter anywhere in the window goes to the hidden default button, as in the dialog it
    // copies; Esc ends the window without the close sequence (QDialog's own handling).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        OnSayEnter();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTeamProxyDlg::onExit() {
    // Ends the modal loop at once, without the close sequence.
    m_closing = true;
    done(QDialog::Rejected);
}

void CTeamProxyDlg::closeEvent(QCloseEvent* event) {
    m_closing = true;
    CTeamProxyApp& app = theApp();
    ShutdownDde();
    UpdateData(true);
    app.m_strNick = m_strNickText;
    ParseServerText(m_strServerText);
    app.m_strServerAddr = m_strServerHost;
    app.m_nServerPort = int(m_nPort);
    SendTeamCommand(TC_QUIT, m_strNickText);
    while (!m_peerSockets.isEmpty())
        m_peerSockets.takeFirst()->CloseGracefully(kCloseFlushMs);
    abandonConnects();
    delete m_pClientSocket;
    m_pClientSocket = nullptr;
    delete m_pServerSocket;
    m_pServerSocket = nullptr;
    delete m_pListenSocket;
    m_pListenSocket = nullptr;
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// ProxyHost

ProxyContext CTeamProxyDlg::ProxyContextFor() {
    return ProxyContext{theApp(), m_injectionQueue, m_suppression,
                        *this,    m_teamReports,    m_listedNicks};
}

void CTeamProxyDlg::ShowNotice(const QString& line) {
    AppendChatLog(line);
}

void CTeamProxyDlg::SetStatusText(const QString& text) {
    m_statusText->setText(text);
}

QString CTeamProxyDlg::NickText() const {
    return m_nickEdit->text();
}

QStringList CTeamProxyDlg::TeamListEntries() const {
    return m_teamList->Entries();
}

QStringList CTeamProxyDlg::IrcRelayEntries() const {
    QStringList entries;
    for (int i = 0; i < m_ircRelayList->count(); ++i)
        entries << m_ircRelayList->item(i)->text();
    return entries;
}

QString CTeamProxyDlg::IrcRelayIdentity(const QString& nick) const {
    for (int i = 0; i < m_ircRelayList->count(); ++i) {
        const QListWidgetItem* entry = m_ircRelayList->item(i);
        if (entry->text() == nick)
            return entry->data(kRelayIdentityRole).toString();
    }
    return {};
}

bool CTeamProxyDlg::PlayDesktopSound(const QString& path) {
    return m_soundPlayer->Play(path);
}

// ---------------------------------------------------------------------------------------------
// TeamHost

TeamContext CTeamProxyDlg::TeamContextFor() {
    return TeamContext{theApp(), m_pendingPings, *this};
}

QList<TeamLink*> CTeamProxyDlg::TeamLinks() const {
    return QList<TeamLink*>(m_peerSockets.cbegin(), m_peerSockets.cend());
}

CTeamSocket* CTeamProxyDlg::linkSocket(const TeamLink* link) const {
    for (CTeamSocket* socket : m_peerSockets) {
        if (static_cast<const TeamLink*>(socket) == link)
            return socket;
    }
    return nullptr;
}

bool CTeamProxyDlg::IsLinked(const TeamLink* link) const {
    return linkSocket(link) != nullptr;
}

void CTeamProxyDlg::ForgetLink(TeamLink* link) {
    if (CTeamSocket* socket = linkSocket(link))
        OnLinkClosed(socket, 0);
}

void CTeamProxyDlg::AddTeamEntry(const QString& nick) {
    m_teamList->AddString(nick);
}

void CTeamProxyDlg::PlaySoundCue(const QString& name) {
    if (m_pClientSocket)
        m_pClientSocket->PlaySoundCue(name);
}

void CTeamProxyDlg::TakeServerText(const QString& text) {
    ParseServerText(text);
    m_strServerText = text;
    UpdateData(false);
}

void CTeamProxyDlg::SendTeamCommand(quint8 code, const QString& text) {
    TeamContext ctx = TeamContextFor();
    team::SendTeamCommand(ctx, code, text);
}

void CTeamProxyDlg::ShowTeamTextQuietly(const QString& line) {
    CTeamProxyApp& app = theApp();
    const int tts = app.m_bTTS;
    app.m_bTTS = 0;
    ShowTeamText(line);
    app.m_bTTS = tts;
}

void CTeamProxyDlg::ShowTeamText(const QString& line) {
    showLine(line, true);
}

void CTeamProxyDlg::ShowTeammateText(const QString& line) {
    showLine(line, false);
}

void CTeamProxyDlg::showLine(const QString& line, bool sayInChannel) {
    CTeamProxyApp& app = theApp();
    logLine(line);
    QString spoken = line;
    if (isActiveWindow()) {
        const qsizetype dash = line.indexOf(QStringLiteral("- "));
        spoken = dash >= 0 ? line.mid(dash + 2) : line.mid(1);
    }
    SpeakText(spoken);
    if (app.m_bInGame) {
        QByteArray print(1, char(3));
        print += win1252::fromUnicode(line) + '\n';
        m_injectionQueue.QueueToClient(10, print);
        if (app.m_bCenterprint)
            m_injectionQueue.QueueToClient(15, win1252::fromUnicode(line) + '\n');
    }
    if (app.m_bIrc && sayInChannel)
        SendMircCommand(QStringLiteral("/vx.vxchat ") + line);
    ShowAttentionFlash();
}

void CTeamProxyDlg::AppendChatLog(const QString& line) {
    // Worker threads hand their lines over; the log and the flash belong to the main thread.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            logLine(line);
            ShowAttentionFlash();
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Team links

void CTeamProxyDlg::AcceptTeammate() {
    auto* link = new CTeamSocket(this);
    if (m_pListenSocket->Accept(*link) != 0) {
        delete link;
        return;
    }
    link->SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    link->SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    link->m_bAccepted = true;
    makeRoomForStranger();
    m_peerSockets.append(link);
    QTimer::singleShot(kHelloTimeoutMs, link, [this, link] {
        if (!link->IsIdentified() && m_peerSockets.contains(link))
            ForgetLink(link);
    });
}

void CTeamProxyDlg::makeRoomForStranger() {
    qsizetype waiting = 0;
    CTeamSocket* oldest = nullptr;
    for (CTeamSocket* link : std::as_const(m_peerSockets)) {
        if (!link->m_bAccepted || link->IsIdentified())
            continue;
        if (!oldest)
            oldest = link;
        ++waiting;
    }
    if (waiting >= kMaxAnonymousLinks)
        ForgetLink(oldest);
}

void CTeamProxyDlg::ConnectTeammate(const QString& host) {
    ApplyNick();
    if (host.isEmpty())
        return;
    namelookup::LookupIPv4(host, this, [this, host](QHostAddress addr) {
        if (m_closing)
            return;
        auto* link = new CTeamSocket(this);
        link->m_strConnectHost = host;
        int err = addr.isNull() ? winsock::kConnRefused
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

void CTeamProxyDlg::OnTeammateConnected(CTeamSocket* link, int error) {
    m_connectingLinks.removeOne(link);
    if (error != 0 || m_closing) {
        if (!m_closing)
            ShowTeamTextQuietly(QStringLiteral("(Connect failed: %1: %2)")
                                    .arg(link->m_strConnectHost, winsock::Describe(error)));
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

void CTeamProxyDlg::OnLinkClosed(CTeamSocket* link, int error) {
    const bool listed = m_peerSockets.removeOne(link);
    if (listed)
        RemoveTeamEntry(link->m_strPeerNick);
    if (error == 0) {
        link->CloseGracefully(kCloseFlushMs);
    } else {
        link->Close();
        link->deleteLater();
    }
    if (listed && error != 0)
        ShowTeamText(
            QStringLiteral("(%1 dropped: %2)").arg(link->m_strPeerNick, winsock::Describe(error)));
}

void CTeamProxyDlg::abandonConnects() {
    // Connections still being made belong to the links being dropped.
    for (CTeamSocket* link : std::as_const(m_connectingLinks)) {
        link->Close();
        link->deleteLater();
    }
    m_connectingLinks.clear();
}

void CTeamProxyDlg::TakeOverPost(const QString& payload) {
    TeamContext ctx = TeamContextFor();
    team::TakeOverPost(ctx, payload);
}

// ---------------------------------------------------------------------------------------------
// Team chat from the window

void CTeamProxyDlg::OnSayEnter() {
    ApplyNick();
    if (m_strChatEntry.isEmpty())
        return;
    const QString entry = m_strChatEntry;
    if (!entry.startsWith(u'/')) {
        if (!CaptureServer(entry)) {
            // While in game the line reports the player's state as a line typed in the game does.
            const QString text =
                theApp().m_bInGame ? ExpandTeamMacros(ProxyContextFor(), entry) : entry;
            const QString line = QStringLiteral("-%1- %2").arg(m_strNickText, text);
            SendTeamCommand(TC_TEXT, line);
            ShowTeamTextQuietly(line);
        }
    } else {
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
            m_nickEdit->setText(argument);
            ApplyNick();
        }
    }
    m_strChatEntry.clear();
    m_chatEntry->clear();
}

void CTeamProxyDlg::ApplyNick() {
    // Entry 0 holds the nick last applied. The Nick field may have reached m_strNickText
    // already (every identity line takes it over), and the change must still be announced.
    const QString old = m_teamList->count() > 0 ? m_teamList->item(0)->text() : m_strNickText;
    UpdateData(true);
    if (m_strNickText.isEmpty()) {
        // The box takes the focus from the Nick edit; that must not ask a second time.
        if (m_refusingNick)
            return;
        m_refusingNick = true;
        QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kNickBlank));
        m_refusingNick = false;
        m_nickEdit->setFocus();
        return;
    }
    if (m_strNickText == old)
        return;
    m_teamList->DeleteString(0);
    m_teamList->InsertString(0, m_strNickText);
    SendTeamCommand(TC_HELLO, theApp().BuildIdentity());
    ShowTeamText(QStringLiteral("(%1 changed nick to %2)").arg(old, m_strNickText));
    noteNickOnTheWire();
}

// Team messages are Windows-1252 so that Windows copies can read them: a nick with letters
// outside it reaches the teammates changed, which the player is told once per nick.
void CTeamProxyDlg::noteNickOnTheWire() {
    if (win1252::fits(m_strNickText) || m_strNickText == m_strNickNoted)
        return;
    m_strNickNoted = m_strNickText;
    notice(QStringLiteral("(Teammates see the nick ") + m_strNickText + QStringLiteral(" as ") +
           win1252::toUnicode(win1252::fromUnicode(m_strNickText)) +
           QStringLiteral(": team messages carry Windows-1252 letters only)"));
}

void CTeamProxyDlg::OnPost() {
    UpdateData(true);
    SendTeamCommand(TC_POST, QStringLiteral("%1 %2").arg(m_strNickText, m_strServerText));
    ShowTeamText(QStringLiteral("(%1 posted server)").arg(m_strNickText));
}

bool CTeamProxyDlg::CaptureServer(const QString& line) {
    if (!ParseServerText(line))
        return false;
    ShowTeamTextQuietly(line);
    ShowTeamTextQuietly(QStringLiteral("(Captured server)"));
    return true;
}

void CTeamProxyDlg::OnGetServer(const QString& nick) {
    TeamContext ctx = TeamContextFor();
    team::GetServer(ctx, nick);
}

void CTeamProxyDlg::OnDrop(const QString& nick) {
    TeamContext ctx = TeamContextFor();
    team::DropTeammate(ctx, nick);
}

// ---------------------------------------------------------------------------------------------
// Server text

bool CTeamProxyDlg::ParseServerText(const QString& text) {
    const std::optional<ServerAddress> found = ::ParseServerText(text);
    // A port beyond 65535 would be refused by every later transfer of the controls, and with
    // it the chat entry and every IPC transaction: such a text is no server.
    if (!found || found->port > kMaxPort)
        return false;
    m_strServerHost = found->host;
    m_nPort = found->port;
    m_strServerText = FormatServerText(m_strServerHost, m_nPort);
    UpdateData(false);
    return true;
}

bool CTeamProxyDlg::ResolveServerText(const QString& text) {
    const HostAndPort parts = SplitResolveText(text);
    if (parts.host.isEmpty() || parts.port > kMaxPort)
        return false;
    const QHostAddress addr = namelookup::LookupIPv4Wait(parts.host);
    if (addr.isNull())
        return false;
    m_strServerHost = addr.toString();
    m_nPort = parts.port;
    m_strServerText = FormatServerText(m_strServerHost, m_nPort);
    UpdateData(false);
    return true;
}

void CTeamProxyDlg::onServerEditLeft() {
    const QString kept = m_strServerText;
    UpdateData(true);
    if (ParseServerText(m_strServerText) || ResolveServerText(m_strServerText))
        return;
    // One box at a time, whatever moves the focus while it is open.
    if (m_refusingServer)
        return;
    m_refusingServer = true;
    QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kInvalidServer));
    m_refusingServer = false;
    m_strServerText = kept;
    UpdateData(false);
}

// ---------------------------------------------------------------------------------------------
// Game launch

void CTeamProxyDlg::LaunchGame() {
    CTeamProxyApp& app = theApp();
    ApplyNick();
    UpdateData(true);
    ParseServerText(m_strServerText);
    app.m_strGameServerAddr = m_strServerHost;
    app.m_nGameServerPort = int(m_nPort);
    // Only a real IPv4 address that is not the relay itself is a server; anything else leaves
    // the server-facing socket without a peer, so no datagram leaves.
    const QHostAddress server = StrictIPv4(app.m_strGameServerAddr);
    const auto serverPort = quint16(app.m_nGameServerPort);
    m_pServerSocket->Connect(IsRelaySocket(Ipv4Endpoint::From(server, serverPort)) ? QHostAddress()
                                                                                   : server,
                             serverPort);
    m_pClientSocket->LaunchClientPeers(QHostAddress(m_strLocalAddr), kGameClientPort);
    m_injectionQueue.clear();
    app.m_gameProtocol = ProtocolState();
    ProxyContext ctx = ProxyContextFor();
    ResetGameState(ctx);

    const GameCommand command = SplitGameCommand(app.m_strQ2Cmd);
    const QString workingDir = QDir::currentPath();
    const QString configPath = app.m_strQ2Path + QStringLiteral("baseq2/vx.cfg");
    QString error;
    if (!WriteGameConfig(configPath, workingDir, m_strNickText, m_strLocalAddr, &error)) {
        // Without the file the game would not come through the proxy, so it is not started.
        notice(QStringLiteral("(Cannot write %1, so the game was not started: %2)")
                   .arg(configPath, error));
        return;
    }
    StartGame(app.m_strQ2Path, command);
}

void CTeamProxyDlg::reject() {
    // Esc: the modal loop ends at once, without the close sequence.
    m_closing = true;
    QDialog::reject();
}

void CTeamProxyDlg::PrependChatLog(const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            m_chatLog->PrependText(text);
            echoLine(text);
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void CTeamProxyDlg::logLine(const QString& line) {
    m_chatLog->AppendLine(line);
    echoLine(line);
}

void CTeamProxyDlg::echoLine(const QString& text) {
    if (!theApp().m_bEchoLog)
        return;
    QByteArray out = text.toUtf8();
    out.replace("\r\n", "\n");
    if (!out.endsWith('\n'))
        out += '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

quint32 CTeamProxyDlg::TickCount() {
    return ::TickCount();
}

// ---------------------------------------------------------------------------------------------
// IRC and speech

void CTeamProxyDlg::InitDde() {
    m_ddeBridge = std::make_unique<DdeBridge>(
        [this](const DdeServer::Transaction& t) { return DdeServerCallback(*this, t); });
    // Told once: every later transaction and send fails silently, as the Parts want.
    if (!m_ddeBridge->InitDde())
        notice(QStringLiteral("(IRC relay and speech are off: the IPC folder ") +
               QFile::decodeName(DdeFolder::location()) +
               QStringLiteral(" must be a folder of yours that only you can use)"));
}

void CTeamProxyDlg::ShutdownDde() {
    if (m_ddeBridge)
        m_ddeBridge->ShutdownDde();
}

void CTeamProxyDlg::SendMircCommand(const QString& line) {
    if (m_ddeBridge)
        m_ddeBridge->SendMircCommand(line);
}

void CTeamProxyDlg::SpeakText(const QString& text) {
    const CTeamProxyApp& app = theApp();
    if (!app.m_bTTS || (app.m_bNoGameTTS && app.m_bInGame))
        return;
    if (m_ddeBridge)
        m_ddeBridge->Speak(text);
}

void CTeamProxyDlg::HandOffToRunningCopy(const QString& startArgument, qint64 pid) {
    DdeBridge::HandOff(startArgument, pid);
}

// ---------------------------------------------------------------------------------------------
// Background web requests and menu commands

MotdActions CTeamProxyDlg::motdActions() {
    // The message may arrive after the window has gone.
    const QPointer<CTeamProxyDlg> window(this);
    auto toWindow = [window](void (CTeamProxyDlg::*call)(const QString&)) {
        return [window, call](const QString& text) {
            if (window)
                (window.data()->*call)(text);
        };
    };
    MotdActions actions;
    actions.fireCounter = toWindow(&CTeamProxyDlg::FireCounter);
    actions.appendChatLog = toWindow(&CTeamProxyDlg::AppendChatLog);
    actions.prependChatLog = toWindow(&CTeamProxyDlg::PrependChatLog);
    return actions;
}

void CTeamProxyDlg::StartMotdThread(bool forced) {
    trackWebWorker(CMotdThread::Start(forced, motdActions()));
}

void CTeamProxyDlg::FireCounter(const QString& url) {
    trackWebWorker(CCounterThread::Start(url));
}

void CTeamProxyDlg::OnManualConnect() {
    CConnectDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted && !dlg.m_strAddress.isEmpty())
        ConnectTeammate(dlg.m_strAddress);
}

void CTeamProxyDlg::OnPreferences() {
    CTeamProxyApp& app = theApp();
    CPreferencesDlg dlg(this);
    dlg.m_strQ2Path = app.m_strQ2Path;
    dlg.m_strQ2Cmd = app.m_strQ2Cmd;
    dlg.m_bCenterprint = app.m_bCenterprint;
    dlg.m_bTTS = app.m_bTTS;
    dlg.m_bIrc = app.m_bIrc;
    dlg.m_bExtSound = app.m_bExtSound;
    dlg.m_bSpamGuard = app.m_bSpamGuard;
    dlg.m_bNickScan = app.m_bNickScan;
    dlg.m_bNoGameTTS = app.m_bNoGameTTS;
    dlg.m_strPassword = app.m_strPassword;
    dlg.m_nListenPort = unsigned(app.m_nListenPort);
    if (dlg.exec() != QDialog::Accepted)
        return;
    app.m_strQ2Path = dlg.m_strQ2Path;
    if (!app.m_strQ2Path.endsWith(QDir::separator()))
        app.m_strQ2Path += QDir::separator();
    app.m_strQ2Cmd = dlg.m_strQ2Cmd;
    app.m_bCenterprint = dlg.m_bCenterprint;
    app.m_bTTS = dlg.m_bTTS;
    app.m_bIrc = dlg.m_bIrc;
    app.m_bExtSound = dlg.m_bExtSound;
    app.m_bSpamGuard = dlg.m_bSpamGuard;
    app.m_bNickScan = dlg.m_bNickScan;
    app.m_bNoGameTTS = dlg.m_bNoGameTTS;
    app.m_strPassword = dlg.m_strPassword;
    if (int(dlg.m_nListenPort) != app.m_nListenPort && ApplyListenPort(dlg.m_nListenPort, true))
        app.m_nListenPort = int(dlg.m_nListenPort);
}

void CTeamProxyDlg::OnMotd() {
    StartMotdThread(true);
}

void CTeamProxyDlg::OnViewReadme() {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("readme.htm"))));
}

void CTeamProxyDlg::OnEmailAuthors() {
    EmailAuthors(this);
}

void CTeamProxyDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}
