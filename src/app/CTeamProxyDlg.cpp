/*
 * The main window: it lays its controls out in dialog units below a menu bar, mirrors the core's
 * fields, lists, status and title through the core's signals, and hands what the user types or
 * picks back to the core. Layout runs in a fixed order: the menu first (its height offsets every
 * control), then the controls, then the stored placement, which is checked against the minimum
 * size the controls set. After the first layout, resizing moves or stretches the anchored controls
 * by how far the window outgrew its first size. Several flags keep message boxes from nesting and
 * stop focus changes from acting while the window closes. Every way out passes through closeEvent,
 * which asks when needed, stores placement and fields, then shuts the core down.
 */
#include "app/CTeamProxyDlg.h"

#include "app/CTeamProxyApp.h"
#include "app/TeamProxyCore.h"
#include "app/TrayPresence.h"
#include "app/WindowPlacement.h"
#include "auxiliary/CAboutDlg.h"
#include "auxiliary/CConnectDlg.h"
#include "auxiliary/CPreferencesDlg.h"
#include "auxiliary/DialogUnits.h"
#include "auxiliary/EmailCommand.h"
#include "irc/CChatLogEdit.h"
#include "platform/WindowFlash.h"
#include "team/CTeamListBox.h"
#include "team/TeamCodes.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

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
const char* const kEndQuestion = "End Vexbridge?";
const char* const kEndInGame =
    "The game plays through Vexbridge: it loses its server when Vexbridge ends.";
const char* const kEndLinked = " linked to you will be told that you left.";
const char* const kEndButton = "&End";

// Quake 2 nicks have up to 15 characters; the Team list shows the widest of them whole.
constexpr int kLongestNick = 15;

} // namespace

CTeamProxyDlg::CTeamProxyDlg(TeamProxyCore& core, QWidget* parent) : QDialog(parent), m_core(core) {
    // The pictures live in the core library, whose resources are not registered by themselves.
    Q_INIT_RESOURCE(vexbridge);
    setWindowTitle(QStringLiteral("VX"));
    setWindowIcon(QIcon(QStringLiteral(":/vexbridge/icon.png")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // buildMenu must run before buildControls, because dlu adds m_menuHeight and buildMenu is
    // where that height is measured. restorePlacement must come after buildControls, because it
    // fits the stored rectangle against the minimum size that anchorControls sets.
    buildMenu();
    buildControls();
    restorePlacement();
    UpdateData(false);

    // While flashing, each 500 ms tick flashes the window again, until the window becomes active
    // or a game is running (see onFlashTimer).
    m_flashTimer.setInterval(500);
    connect(&m_flashTimer, &QTimer::timeout, this, &CTeamProxyDlg::onFlashTimer);
    connect(&m_core, &TeamProxyCore::lineLogged, m_chatLog, &CChatLogEdit::AppendLine);
    connect(&m_core, &TeamProxyCore::textPrepended, m_chatLog, &CChatLogEdit::PrependText);
    connect(&m_core, &TeamProxyCore::guessNoticeChanged, m_chatLog,
            &CChatLogEdit::ShowUpdatingLine);
    connect(&m_core, &TeamProxyCore::teamListChanged, this, &CTeamProxyDlg::showCore);
    connect(&m_core, &TeamProxyCore::ircRelayChanged, this, &CTeamProxyDlg::showCore);
    connect(&m_core, &TeamProxyCore::teamStatusChanged, this, &CTeamProxyDlg::showTeamStatus);
    // The core changed its nick, port or server text, so the three edits are rewritten from it.
    connect(&m_core, &TeamProxyCore::fieldsChanged, this, [this] { UpdateData(false); });
    connect(&m_core, &TeamProxyCore::statusTextChanged, m_statusText, &QLabel::setText);
    connect(&m_core, &TeamProxyCore::titleChanged, this, [this](const QString& title) {
        setWindowTitle(CTeamProxyApp::AppName() + QStringLiteral(u" \u2014 ") + title);
    });
    connect(&m_core, &TeamProxyCore::frontWanted, this, &CTeamProxyDlg::ComeToFront);
    connect(&m_core, &TeamProxyCore::attentionWanted, this, &CTeamProxyDlg::ShowAttentionFlash);
    connect(&m_core, &TeamProxyCore::oversizedDatagram, this,
            &CTeamProxyDlg::ReportOversizedDatagram);
    connect(&m_core, &TeamProxyCore::nickRefused, this, [this] {
        // The box takes the focus from the Nick edit; that must not ask a second time.
        if (m_refusingNick)
            return;
        m_refusingNick = true;
        QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kNickBlank));
        m_refusingNick = false;
        m_nickEdit->setFocus();
    });
    // textEdited fires only for the user's own typing, not for setText, so UpdateData(false)
    // rewriting the edit does not feed back into the core.
    connect(m_nickEdit, &QLineEdit::textEdited, &m_core, &TeamProxyCore::SetNickText);
    // Every keystroke is stored raw. The text is checked only when the field is left, in
    // onServerEditLeft.
    connect(m_serverEdit, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_core.m_strServerText = text; });
    new TrayPresence(m_core, *this, this);
}

CTeamProxyDlg::~CTeamProxyDlg() = default;

// Converts dialog units to pixels, rounding to the nearest pixel: x units scale by m_baseX/4 and y
// units by m_baseY/8. Only the top edge is shifted down by the menu height. Example: m_baseX 7 and
// x 37 give (259+2)/4 = 65; m_baseY 16 and y 47 give (752+4)/8 = 94, plus the menu height.
QRect CTeamProxyDlg::dlu(int x, int y, int w, int h) const {
    auto px = [this](int v) { return (v * m_baseX + 2) / 4; };
    auto py = [this](int v) { return (v * m_baseY + 4) / 8; };
    return QRect(px(x), py(y) + m_menuHeight, px(w), py(h));
}

void CTeamProxyDlg::buildMenu() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setNativeMenuBar(false);
    // Each action carries its id as its object name and calls its handler with this window as the
    // receiver, so the connection ends when the window is destroyed.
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
    QAction* preferences = add(file, "Pr&eferences...", 32784, [this] { OnPreferences(); });
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction* exitAction = add(file, "E&xit", 32778, [this] { onExit(); });
    exitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    add(help, "MOTD", 32796, [this] { m_core.StartMotdThread(true); });
    QAction* readme = add(help, "View &Readme", 32781, [this] { OnViewReadme(); });
    readme->setShortcut(QKeySequence(Qt::Key_F1));
    // Without an address chosen at build time there is no one to write to.
    if (!FeedbackAddress().isEmpty())
        add(help, "&Email Authors", 32782, [this] { EmailAuthors(this); });
    help->addSeparator();
    add(help, "&About VX...", 32783, [this] { OnAbout(); });
    // This is measured after both menus are filled. Every later dlu rectangle and the window
    // height depend on it.
    m_menuHeight = m_menuBar->sizeHint().height();
}

void CTeamProxyDlg::buildControls() {
    // Dialog units follow the font's average character size, as the layout was drawn in them.
    QFontMetrics fm(font());
    // The 52 letters are measured, and the total over 26 is twice the average width. Adding 1 and
    // halving rounds that average to the nearest pixel: a total of 364 gives 14, and (14+1)/2
    // gives 7. qMax keeps a tiny font from making every control zero wide.
    m_baseX = qMax(1, (fm.horizontalAdvance(
                           QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                           26 +
                       1) /
                          2);
    m_baseY = qMax(1, fm.height());
    // The layout was drawn as 253 by 183 units. The fixed size adds the menu height, which frame
    // leaves out because it sits at y 0. anchorControls later lifts the maximum size.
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

    QLabel* nickLabel = label("&Nick", dlu(5, 49, 16, 8));
    m_nickEdit = edit(1003, dlu(37, 47, 101, 14));
    nickLabel->setBuddy(m_nickEdit);
    QLabel* serverLabel = label("&Server", dlu(5, 65, 22, 8));
    m_serverEdit = edit(1001, dlu(37, 63, 101, 14));
    serverLabel->setBuddy(m_serverEdit);
    // The port field is never shown, yet UpdateData still fills it from the core and validates it
    // back.
    QLabel* portLabel = label("P&ort", dlu(135, 57, 14, 8), false);
    m_portEdit = edit(1002, dlu(149, 55, 49, 14), false);
    portLabel->setBuddy(m_portEdit);
    m_launchButton = button(1000, "&Launch", dlu(203, 47, 45, 14));
    m_postButton = button(1010, "&Post", dlu(203, 63, 45, 14));
    // This hidden button is the only default button, because every button built by the button
    // helper turns auto-default off. Enter is also routed to OnSayEnter in keyPressEvent.
    m_sayEnterButton = button(1017, "Say&Enter", dlu(163, 68, 24, 11), false);
    m_sayEnterButton->setDefault(true);
    QLabel* chatLabel = label("Team &chat", dlu(5, 84, 35, 8));
    m_statusText = label(kDisconnected, dlu(63, 84, 45, 8), false);
    m_statusText->setObjectName(QStringLiteral("1006"));
    // It shows location names from shared files: never as markup.
    m_statusText->setTextFormat(Qt::PlainText);
    QLabel* ircRelayLabel = label("&IRC Relay", dlu(133, 82, 32, 8), false);
    m_ircRelayList = new QListWidget(this);
    m_ircRelayList->setObjectName(QStringLiteral("1012"));
    m_ircRelayList->setGeometry(dlu(123, 86, 50, 36));
    m_ircRelayList->hide();
    ircRelayLabel->setBuddy(m_ircRelayList);
    QLabel* teamLabel = label("&Team", dlu(202, 84, 19, 8));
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
    // Widening may change the window's width, so the menu bar is stretched to it and the banner is
    // centred again.
    DialogUnits(font()).WidenToFit(this);
    widenTeamList();
    m_menuBar->setGeometry(0, 0, width(), m_menuHeight);
    banner->move((width() - banner->width()) / 2, banner->y());
    // Each entry's first rectangle is empty here and is filled by anchorControls. Controls not
    // listed keep their first-start place whatever the window's size.
    m_anchored = {{m_menuBar, {}, kGrowWide},
                  {banner, {}, kCentred},
                  {m_launchButton, {}, kFollowRight},
                  {m_postButton, {}, kFollowRight},
                  {teamLabel, {}, kFollowRight},
                  {m_teamList, {}, kFollowRight | kGrowTall},
                  {m_chatLog, {}, kGrowWide | kGrowTall},
                  {m_chatEntry, {}, kFollowBottom | kGrowWide}};
    // This runs last, after every widening, so the recorded rectangles and the minimum size are
    // the final first-start layout.
    anchorControls();
    // Chat is what the window is used for most: the entry comes first.
    setTabOrder(m_chatEntry, m_nickEdit);
    setTabOrder(m_nickEdit, m_serverEdit);
    setTabOrder(m_serverEdit, m_launchButton);
    setTabOrder(m_launchButton, m_postButton);
    setTabOrder(m_postButton, m_chatLog);
    setTabOrder(m_chatLog, m_teamList);
    m_chatEntry->setFocus();
    m_chatLog->setChatEntry(m_chatEntry);
    m_chatLog->setCaptureServer([this](const QString& text) { return m_core.CaptureServer(text); });
    // A picked cue is played locally and also sent to the team as TC_SOUND.
    m_chatLog->setSoundChosen([this](const QString& cue) {
        m_core.PlaySoundCue(cue);
        m_core.SendTeamCommand(team::TC_SOUND, cue);
    });

    connect(m_launchButton, &QPushButton::clicked, this, &CTeamProxyDlg::LaunchGame);
    connect(m_postButton, &QPushButton::clicked, this, &CTeamProxyDlg::OnPost);
    connect(m_sayEnterButton, &QPushButton::clicked, this, &CTeamProxyDlg::OnSayEnter);
    connect(m_teamList, &CTeamListBox::getServerRequested, &m_core, &TeamProxyCore::OnGetServer);
    connect(m_teamList, &CTeamListBox::dropRequested, &m_core, &TeamProxyCore::OnDrop);
    // Both edits act when they lose the focus; see eventFilter and leavesField.
    m_nickEdit->installEventFilter(this);
    m_serverEdit->installEventFilter(this);
}

// The widest nick beside the list's scroll bar, with the margins the style draws items with.
void CTeamProxyDlg::widenTeamList() {
    const int needed = m_teamList->WidthForNicks(kLongestNick);
    const int extra = needed - m_teamList->width();
    // The list only ever grows. The window widens by the same amount, so nothing to the list's
    // left moves.
    if (extra <= 0)
        return;
    m_teamList->resize(needed, m_teamList->height());
    setFixedSize(width() + extra, height());
}

// The first-start layout is the smallest; from there the window may grow, and the chat log
// takes the room.
void CTeamProxyDlg::anchorControls() {
    // These rectangles and this size are the base that placeControls offsets from. Because the
    // minimum size is the first size, the window can grow but never shrink below it.
    m_firstSize = size();
    for (Anchored& anchored : m_anchored)
        anchored.first = anchored.control->geometry();
    setMinimumSize(m_firstSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void CTeamProxyDlg::placeControls() {
    // dx and dy are clamped at zero, so no control moves left or shrinks. Example: a window 100 px
    // wider shifts Launch, Post and the Team label and list 100 px right, moves the banner 50 px,
    // and widens the chat log, entry and menu bar by 100.
    const int dx = qMax(0, width() - m_firstSize.width());
    const int dy = qMax(0, height() - m_firstSize.height());
    for (const Anchored& anchored : std::as_const(m_anchored)) {
        QRect r = anchored.first;
        if (anchored.follow & kFollowRight)
            r.translate(dx, 0);
        if (anchored.follow & kCentred)
            r.translate(dx / 2, 0);
        if (anchored.follow & kFollowBottom)
            r.translate(0, dy);
        if (anchored.follow & kGrowWide)
            r.setWidth(r.width() + dx);
        if (anchored.follow & kGrowTall)
            r.setHeight(r.height() + dy);
        anchored.control->setGeometry(r);
    }
}

void CTeamProxyDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeControls();
}

void CTeamProxyDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_shown = true;
}

// The size and place the window had when the program last ended, on a screen that shows it now.
void CTeamProxyDlg::restorePlacement() {
    const CTeamProxyApp& app = theApp();
    // A zero size means the window never showed before, so the first-start layout stays.
    if (app.m_nWindowWidth <= 0 || app.m_nWindowHeight <= 0)
        return;
    // The stored rectangle is passed with the minimum size and the present screens; the size and
    // place it returns are applied.
    const QRect placed = WindowPlacement::Fit(
        QRect(app.m_nWindowX, app.m_nWindowY, app.m_nWindowWidth, app.m_nWindowHeight),
        minimumSize(), WindowPlacement::Screens());
    resize(placed.size());
    move(placed.topLeft());
    // This is called directly, so the controls match the restored size at once.
    placeControls();
}

void CTeamProxyDlg::keepPlacement() {
    // Before the first show the geometry is the built one, not one the user chose, so nothing is
    // stored.
    if (!m_shown)
        return;
    const bool normal =
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // When the window is minimised, maximised or full screen, normalGeometry is kept instead, so
    // the next start reopens at the ordinary size. An empty result is skipped so that a 0 size
    // keeps meaning "never shown".
    const QRect kept = normal ? QRect(pos(), size()) : normalGeometry();
    if (kept.isEmpty())
        return;
    CTeamProxyApp& app = theApp();
    app.m_nWindowX = kept.x();
    app.m_nWindowY = kept.y();
    app.m_nWindowWidth = kept.width();
    app.m_nWindowHeight = kept.height();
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
    // Once closeEvent sets m_closing, focus leaving a field during the close must not apply the
    // nick or question the server again, since closeEvent already stores the fields.
    if (event->type() == QEvent::FocusOut && !m_closing && leavesField(event)) {
        if (watched == m_nickEdit)
            ApplyNick();
        else if (watched == m_serverEdit)
            onServerEditLeft();
    }
    return QDialog::eventFilter(watched, event);
}

// With save false, the core's values are copied into the edits and the call always succeeds. With
// save true, the nick goes to the core first; then the port must parse as 0 to 65535. An empty
// field, "-1" or "70000" warns, focuses the port field and returns false, leaving the core's port
// and server text unchanged.
bool CTeamProxyDlg::UpdateData(bool save) {
    if (!save) {
        m_nickEdit->setText(m_core.m_strNickText);
        m_portEdit->setText(QString::number(m_core.m_nPort));
        m_serverEdit->setText(m_core.m_strServerText);
        return true;
    }
    m_core.SetNickText(m_nickEdit->text());
    bool ok = false;
    const qulonglong port = m_portEdit->text().trimmed().toULongLong(&ok);
    if (!ok || port > 65535) {
        QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kPortRange));
        m_portEdit->setFocus();
        return false;
    }
    m_core.m_nPort = unsigned(port);
    m_core.m_strServerText = m_serverEdit->text();
    return true;
}

// The Team list (teammates on IRC after the linked ones) and the hidden IRC relay list as the
// core has them.
void CTeamProxyDlg::showCore() {
    const QStringList viaIrc = m_core.IrcTeamEntries();
    // The Team list is rebuilt only when the linked entries followed by the IRC entries differ
    // from what it shows.
    if (m_teamList->Entries() != m_core.TeamEntries() + viaIrc)
        m_teamList->SetEntries(m_core.TeamEntries(), viaIrc);
    const QStringList relay = m_core.IrcRelayEntries();
    m_ircRelayList->clear();
    m_ircRelayList->addItems(relay);
    showTeamStatus();
}

void CTeamProxyDlg::showTeamStatus() {
    const TeamStatusShare& share = m_core.StatusShare();
    m_teamList->ShowTeammates(share.Teammates(), share.Own());
}

bool CTeamProxyDlg::OnInitDialog() {
    // A listen port other than 0 puts the startup title up until the core's titleChanged replaces
    // it. A false return from Start makes InitInstance report the copy that already runs.
    if (theApp().m_nListenPort != 0)
        setWindowTitle(QString::fromLatin1(kStartupTitle));
    return m_core.Start();
}

void CTeamProxyDlg::ReportOversizedDatagram(bool fromClient) {
    // At most one box at a time, so a flood cannot stack nested loops; the relay goes on
    // meanwhile on its own thread.
    if (m_mtuBoxOpen)
        return;
    // While this box's nested loop runs, more reports return at once; the flag is cleared only
    // when the box is dismissed.
    m_mtuBoxOpen = true;
    QMessageBox box(QMessageBox::NoIcon, CTeamProxyApp::AppName(),
                    QString::fromLatin1(fromClient ? kClientMtu : kServerMtu), QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("mtuBox"));
    box.exec();
    m_mtuBoxOpen = false;
}

bool CTeamProxyDlg::ApplyListenPort(unsigned port, bool confirm) {
    if (confirm) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kListenCaption),
                        QString::fromLatin1(kListenQuestion), QMessageBox::Ok | QMessageBox::Cancel,
                        this);
        box.setObjectName(QStringLiteral("listenPortQuestion"));
        // Cancel returns false, and OnPreferences then keeps the old listen port.
        if (box.exec() != QMessageBox::Ok)
            return false;
    }
    m_core.ApplyListenPort(port);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Attention flash

void CTeamProxyDlg::ShowAttentionFlash() {
    // Flashing starts only when the window is not active, not already flashing, and no game is
    // running.
    if (isActiveWindow() || m_bFlashing || theApp().m_bInGame)
        return;
    m_flashTimer.start();
    m_bFlashing = 1;
}

void CTeamProxyDlg::onFlashTimer() {
    // Each tick flashes again until the window is activated or a game starts; then the timer stops
    // and the flash is cleared.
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
    // The core is told of every activation change, whether or not a flash is running.
    if (event->type() == QEvent::ActivationChange)
        m_core.SetWindowActive(isActiveWindow());
    // Activation ends a running flash at once, instead of waiting for the next tick.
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
    // copies. Esc takes back the line being typed and nothing more: a key pressed to leave a
    // menu or a box must not end the program.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Only a bare Enter counts. Enter with a modifier goes on to QDialog.
        OnSayEnter();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (!m_chatEntry->text().isEmpty())
            m_chatEntry->clear();
        // Esc is swallowed here even when the entry is empty, so QDialog never turns it into
        // reject.
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTeamProxyDlg::onExit() {
    close();
}

void CTeamProxyDlg::reject() {
    // Every way out of the window is the close sequence.
    if (!m_closing) {
        // reject, as a dialog's way to end, is sent through close so that closeEvent asks and
        // saves first. Once m_closing is set, it ends the dialog as usual.
        close();
        return;
    }
    QDialog::reject();
}

void CTeamProxyDlg::ComeToFront() {
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Ending cuts a running game off its server and teammates off this player: that is asked first.
bool CTeamProxyDlg::endingConfirmed() {
    if (m_endWithoutAsking)
        return true;
    const bool inGame = theApp().m_bInGame;
    const qsizetype linked = m_core.LinkedTeammates();
    // With no game running and no teammates linked, nothing would be lost, so there is nothing to
    // ask.
    if (!inGame && linked == 0)
        return true;
    // The close box pressed again while the question is open.
    if (m_askingToEnd)
        return false;
    QStringList details;
    if (inGame)
        details << QString::fromLatin1(kEndInGame);
    // One teammate reads "The teammate linked to you…"; three read "3 teammates linked to you…".
    if (linked > 0)
        details << (linked == 1 ? QStringLiteral("The teammate")
                                : QString::number(linked) + QStringLiteral(" teammates")) +
                       QString::fromLatin1(kEndLinked);
    QMessageBox box(QMessageBox::Question, CTeamProxyApp::AppName(),
                    QString::fromLatin1(kEndQuestion), QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("endQuestion"));
    box.setInformativeText(details.join(u'\n'));
    box.button(QMessageBox::Ok)->setText(QString::fromLatin1(kEndButton));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    // While the box's loop runs, a second close returns false early instead of opening another
    // question.
    m_askingToEnd = true;
    const int answer = box.exec();
    m_askingToEnd = false;
    // A signal that came meanwhile closed the box: the desktop ends the program all the same.
    return answer == QMessageBox::Ok || m_endWithoutAsking;
}

void CTeamProxyDlg::closeEvent(QCloseEvent* event) {
    // Once m_closing is set, later close events skip the question. Placement and fields are stored
    // before Shutdown; a bad port only warns there, and the close still goes ahead.
    if (!m_closing && !endingConfirmed()) {
        event->ignore();
        return;
    }
    m_closing = true;
    keepPlacement();
    UpdateData(true);
    m_core.Shutdown();
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// What the user does

void CTeamProxyDlg::ApplyNick() {
    // The nick reaches the core through UpdateData even when the port check fails, and ApplyNick
    // runs either way.
    UpdateData(true);
    m_core.ApplyNick();
}

void CTeamProxyDlg::OnSayEnter() {
    ApplyNick();
    // The entry is cleared before SayEnter, so whatever SayEnter does starts with an empty field.
    const QString entry = m_chatEntry->text();
    m_chatEntry->clear();
    m_core.SayEnter(entry);
}

void CTeamProxyDlg::OnPost() {
    UpdateData(true);
    m_core.OnPost();
}

void CTeamProxyDlg::onServerEditLeft() {
    // kept holds the last accepted server text so that a rejected one can be undone.
    const QString kept = m_core.m_strServerText;
    // A bad port stops here before the server text is judged. An accepted server text needs
    // nothing more.
    if (!UpdateData(true) || m_core.TakeServerField(m_serverEdit->text()))
        return;
    // One box at a time, whatever moves the focus while it is open.
    if (m_refusingServer)
        return;
    m_refusingServer = true;
    QMessageBox::warning(this, CTeamProxyApp::AppName(), QString::fromLatin1(kInvalidServer));
    m_refusingServer = false;
    // After the warning the previous text comes back, both in the core and in the edits.
    m_core.m_strServerText = kept;
    UpdateData(false);
}

void CTeamProxyDlg::LaunchGame() {
    ApplyNick();
    UpdateData(true);
    m_core.LaunchGame();
}

// ---------------------------------------------------------------------------------------------
// Menu commands

void CTeamProxyDlg::OnManualConnect() {
    CConnectDlg dlg(this);
    // A dialog accepted with an empty address connects nothing.
    if (dlg.exec() == QDialog::Accepted && !dlg.m_strAddress.isEmpty())
        m_core.ConnectTeammate(dlg.m_strAddress);
}

void CTeamProxyDlg::OnPreferences() {
    CTeamProxyApp& app = theApp();
    CPreferencesDlg dlg(this);
    // The settings are copied into the dialog and copied back only when it is accepted.
    dlg.m_strQ2Path = app.m_strQ2Path;
    dlg.m_strQ2Cmd = app.m_strQ2Cmd;
    dlg.m_bCenterprint = app.m_bCenterprint;
    dlg.m_bTTS = app.m_bTTS;
    dlg.m_bIrc = app.m_bIrc;
    dlg.m_bExtSound = app.m_bExtSound;
    dlg.m_bSpamGuard = app.m_bSpamGuard;
    dlg.m_bNickScan = app.m_bNickScan;
    dlg.m_bNoGameTTS = app.m_bNoGameTTS;
    dlg.m_bOldStyleLinks = app.m_bOldStyleLinks;
    dlg.m_bTrayIcon = app.m_bTrayIcon;
    dlg.m_bNotify = app.m_bNotify;
    dlg.m_strPassword = app.m_strPassword;
    dlg.m_nListenPort = unsigned(app.m_nListenPort);
    if (dlg.exec() != QDialog::Accepted)
        return;
    app.m_strQ2Path = dlg.m_strQ2Path;
    // The game path always ends with the platform separator: "/opt/q2" becomes "/opt/q2/", and an
    // empty path becomes the separator alone.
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
    app.m_bOldStyleLinks = dlg.m_bOldStyleLinks;
    app.m_bTrayIcon = dlg.m_bTrayIcon;
    app.m_bNotify = dlg.m_bNotify;
    app.m_strPassword = dlg.m_strPassword;
    // A new listen port is stored only after the drop-teammates question is confirmed. The other
    // settings above are stored whatever the answer.
    if (int(dlg.m_nListenPort) != app.m_nListenPort && ApplyListenPort(dlg.m_nListenPort, true))
        app.m_nListenPort = int(dlg.m_nListenPort);
    // The core is told only after every field, the listen port included, holds its final value.
    m_core.SettingsChanged();
}

void CTeamProxyDlg::OnViewReadme() {
    // readme.htm is looked for in the working folder, the same folder SettingsPath uses.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("readme.htm"))));
}

void CTeamProxyDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}
