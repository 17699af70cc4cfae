#pragma once

#include <QDialog>
#include <QList>
#include <QTimer>

class CChatLogEdit;
class CTeamListBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class TeamProxyCore;

// The main window: it shows the core (the chat log, the Team list, the nick and server fields,
// the status text) and hands it what the user does. Everything that lasts lives in the core.
// It is an ordinary resizable window, not a modal one; closing it (close box, File > Exit,
// Ctrl+Q) ends the program with a goodbye to the teammates, after asking while a game runs or
// teammates are linked. Esc only takes back the line in the chat entry.
class CTeamProxyDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CTeamProxyDlg(TeamProxyCore& core, QWidget* parent = nullptr);
    ~CTeamProxyDlg() override;

    // Start-up: the core starts behind the window's start-up title. False when another copy
    // already runs here and this one must end.
    bool OnInitDialog();

    // Moves values between the controls and the core's fields; false when a value was refused.
    bool UpdateData(bool save);

    bool ApplyListenPort(unsigned port, bool confirm);
    void ShowAttentionFlash();
    void ApplyNick();
    void OnSayEnter();
    void LaunchGame();
    void OnPost();
    void ReportOversizedDatagram(bool fromClient);

    // Menu commands.
    void OnManualConnect();
    void OnPreferences();
    void OnViewReadme();
    void OnAbout();

    // The desktop ends the program (a signal): the window closes without asking.
    void EndWithoutAsking() { m_endWithoutAsking = true; }
    // Another start of the program asked for this window: un-minimised, on top, with the focus.
    void ComeToFront();

    TeamProxyCore& core() { return m_core; }

    int m_bFlashing = 0;
    CTeamListBox* m_teamList = nullptr;
    CChatLogEdit* m_chatLog = nullptr;
    QListWidget* m_ircRelayList = nullptr;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // How a control follows the window's edges when the window is resized.
    enum Follow {
        kFollowRight = 1,  // moves with the right edge
        kFollowBottom = 2, // moves with the bottom edge
        kGrowWide = 4,     // widens with the window
        kGrowTall = 8,     // grows taller with the window
        kCentred = 16,     // stays centred across the window
    };
    struct Anchored {
        QWidget* control;
        QRect first; // where the first-start layout put it
        int follow;
    };

    void buildControls();
    void widenTeamList();
    void anchorControls();
    void placeControls();
    void restorePlacement();
    void keepPlacement();
    bool endingConfirmed();
    void buildMenu();
    void showCore();
    void showTeamStatus();
    QRect dlu(int x, int y, int w, int h) const;
    void onFlashTimer();
    void onExit();
    void onServerEditLeft();
    static bool leavesField(const QEvent* focusOut);

    TeamProxyCore& m_core;
    QTimer m_flashTimer;
    bool m_mtuBoxOpen = false;
    bool m_refusingNick = false;
    bool m_refusingServer = false;
    bool m_closing = false;
    bool m_endWithoutAsking = false;
    bool m_askingToEnd = false;
    bool m_shown = false;
    QSize m_firstSize;
    QList<Anchored> m_anchored;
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
