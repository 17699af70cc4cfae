#pragma once

#include "platform/Ipv4Endpoint.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ListedNicks.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "proxy/SuppressionWindow.h"
#include "proxy/TeamReports.h"
#include "team/TeamContext.h"
#include "team/TeamHost.h"

#include <QDialog>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

struct MotdActions;
class CChatLogEdit;
class DdeBridge;
class CListenSocket;
class CProxySocket;
class CTeamListBox;
class CTeamSocket;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class SoundPlayer;
class WindowRegistry;

struct IrcPingRecord {
    QString nick;
    quint32 tick;
};

// The main window. It owns every long-lived object: the two relay sockets, the listen socket
// and the teammate links, the Team list and the hidden IRC relay list, the chat log.
class CTeamProxyDlg : public QDialog, public ProxyHost, public TeamHost {
    Q_OBJECT
  public:
    // Window class name used by the single-instance test.
    static constexpr const char* kWindowClass = "VexbridgeMain";

    CTeamProxyDlg(const QString& startArgument, const QHostAddress& bindAddress,
                  QWidget* parent = nullptr);
    ~CTeamProxyDlg() override;

    // Start-up sequence; false when another copy already runs here and this one must end.
    bool OnInitDialog();

    // Moves values between the controls and the fields; false when a value was refused.
    bool UpdateData(bool save);

    bool ApplyListenPort(unsigned port, bool confirm);
    void ShowAttentionFlash();

    // ProxyHost
    void SendTeamCommand(quint8 code, const QString& text) override;
    void ShowTeamText(const QString& line) override;
    void SendMircCommand(const QString& line) override;
    void ShowNotice(const QString& line) override;
    void FireCounter(const QString& url) override;
    void SetStatusText(const QString& text) override;
    QString NickText() const override;
    QStringList TeamListEntries() const override;
    QStringList IrcRelayEntries() const override;
    bool PlayDesktopSound(const QString& path) override;

    // TeamHost
    QList<TeamLink*> TeamLinks() const override;
    bool IsLinked(const TeamLink* link) const override;
    void ForgetLink(TeamLink* link) override;
    void AddTeamEntry(const QString& nick) override;
    void RemoveTeamEntry(const QString& nick) override;
    void PlaySoundCue(const QString& name) override;
    void TakeServerText(const QString& text) override;
    void ShowTeammateText(const QString& line) override;
    QString IrcRelayIdentity(const QString& nick) const override;

    // Shows a line in the chat log only; safe to call from any thread.
    void AppendChatLog(const QString& line);
    // Puts text above the lines already in the log (the message of the day at start-up).
    void PrependChatLog(const QString& text);
    void ShowTeamTextQuietly(const QString& line);

    // Team links.
    void AcceptTeammate();
    void ConnectTeammate(const QString& host);
    void OnTeammateConnected(CTeamSocket* link, int error);
    void OnLinkClosed(CTeamSocket* link, int error);

    // Team chat from the window.
    void OnSayEnter();
    void ApplyNick();
    void OnPost();
    bool CaptureServer(const QString& line);
    bool ParseServerText(const QString& text);
    bool ResolveServerText(const QString& text);
    void LaunchGame();
    void OnGetServer(const QString& nick);
    void OnDrop(const QString& nick);

    // Menu commands.
    void OnManualConnect();
    void OnPreferences();
    void OnMotd();
    void OnViewReadme();
    void OnEmailAuthors();
    void OnAbout();

    // IRC and speech through the local DDE counterpart.
    void InitDde();
    void ShutdownDde();
    void SpeakText(const QString& text);
    // Hands the start argument to the running copy of process pid.
    static void HandOffToRunningCopy(const QString& startArgument, qint64 pid);
    // A teammate's posted server (TC_POST, over a link or through IRC) becomes the server.
    void TakeOverPost(const QString& payload);
    // A steady millisecond clock for ping times.
    static quint32 TickCount();

    // Background web requests.
    void StartMotdThread(bool forced);

    // The proxy's shared state, reached by the relay sockets.
    ProxyContext ProxyContextFor();
    // The team dispatch's state, reached by the links.
    TeamContext TeamContextFor();
    InjectionQueue& injectionQueue() { return m_injectionQueue; }
    // An IPv4 address of this machine (host byte order).
    bool IsOwnAddress(quint32 ipv4) const;
    // True for the address and port of one of the relay's own sockets.
    bool IsRelaySocket(Ipv4Endpoint endpoint) const;
    QHostAddress BindAddress() const { return m_bindAddress; }
    // Oversized datagrams: at most one box at a time, so a flood cannot stack nested loops.
    void ReportOversizedDatagram(bool fromClient);

    // Fields named as the rest of the program knows them.
    CListenSocket* m_pListenSocket = nullptr;
    QList<CTeamSocket*> m_peerSockets;
    // Outgoing links whose connect has not completed yet; they join m_peerSockets on success.
    QList<CTeamSocket*> m_connectingLinks;
    // The message-of-the-day and hit-counter threads this window started.
    QList<QPointer<QThread>> m_webWorkers;
    // How long closing waits for each of them.
    static constexpr unsigned long kWebWorkerStopMs = 2000;
    CProxySocket* m_pClientSocket = nullptr;
    CProxySocket* m_pServerSocket = nullptr;
    QString m_strLocalAddr;
    QString m_strHostName;
    QList<PingRecord> m_pendingPings;
    QList<IrcPingRecord> m_ircPendingPings;
    QString m_strServerHost;
    int m_bFlashing = 0;
    QListWidget* m_ircRelayList = nullptr;
    CTeamListBox* m_teamList = nullptr;
    CChatLogEdit* m_chatLog = nullptr;
    QString m_strNickText;
    unsigned m_nPort = 0;
    QString m_strChatEntry;
    QString m_strServerText;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void buildMenu();
    QRect dlu(int x, int y, int w, int h) const;
    void setTitle(const QString& title);
    void discoverLocalAddress();
    void createProxySockets();
    void onFlashTimer();
    void onExit();
    void onServerEditLeft();
    static bool leavesField(const QEvent* focusOut);
    void noteNickOnTheWire();
    void notice(const QString& line);
    MotdActions motdActions();
    void trackWebWorker(QThread* worker);
    void stopWebWorkers();
    void logLine(const QString& line);
    void echoLine(const QString& text);
    void abandonConnects();
    void makeRoomForStranger();
    CTeamSocket* linkSocket(const TeamLink* link) const;
    void showLine(const QString& line, bool sayInChannel);

    QString m_startArgument;
    QHostAddress m_bindAddress;
    QList<quint32> m_ownAddresses;
    InjectionQueue m_injectionQueue;
    SuppressionWindow m_suppression;
    TeamReports m_teamReports;
    ListedNicks m_listedNicks;
    QTimer m_flashTimer;
    std::unique_ptr<SoundPlayer> m_soundPlayer;
    std::unique_ptr<WindowRegistry> m_windowRegistry;
    std::unique_ptr<DdeBridge> m_ddeBridge;
    bool m_mtuBoxOpen = false;
    bool m_refusingNick = false;
    bool m_refusingServer = false;
    QString m_strNickNoted;
    bool m_closing = false;
    int m_baseX = 6;
    int m_baseY = 13;
    int m_menuHeight = 0;

    QMenuBar* m_menuBar = nullptr;
    QLineEdit* m_nickEdit = nullptr;
    QLineEdit* m_serverEdit = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QLineEdit* m_chatEntry = nullptr;
    QLabel* m_statusText = nullptr;
    QPushButton* m_launchButton = nullptr;
    QPushButton* m_postButton = nullptr;
    QPushButton* m_sayEnterButton = nullptr;
};
