#pragma once

#include "app/SettingsSaver.h"
#include "proxy/GameRelay.h"
#include "proxy/RelayEvents.h"
#include "team/CrossPathFilter.h"
#include "team/GuessThrottle.h"
#include "team/TeamContext.h"
#include "team/TeamHost.h"
#include "team/TeamStatusShare.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <memory>

struct MotdActions;
class CListenSocket;
class CTeamSocket;
class DdeBridge;
class SoundPlayer;
class WindowRegistry;

struct IrcPingRecord {
    QString nick;
    quint32 tick;
};

// A teammate reached through the IRC channel, and what it told of itself with TC_IDENTITY.
struct IrcRelayMember {
    QString nick;
    QString identity;
};

// The program without its window: the game relay, the listen socket and the teammates' links,
// the IRC and speech bridge, the Team list and the fields the window edits (nick, server). The
// window shows it and hands it the user's actions; with no window (--headless) it runs the
// same. It lives on the main thread; the game relay runs on its own.
class TeamProxyCore : public QObject, public TeamHost, public RelayEvents {
    Q_OBJECT
  public:
    // Marker name for the single-instance check.
    static constexpr const char* kWindowClass = "VexbridgeMain";
    static constexpr unsigned kMaxPort = 65535;

    TeamProxyCore(const QString& startArgument, const QHostAddress& bindAddress,
                  QObject* parent = nullptr);
    ~TeamProxyCore() override;

    // Start-up; false when another copy already runs here and this one must end: its window
    // was handed the start argument and asked to come to the front, or to launch the game.
    bool Start();
    // --launch: the game is launched once start-up is done, at server first when it is not
    // empty (a checked "dotted-address:port"); or another copy running here is asked to.
    void LaunchAtStart(const QString& server);
    // The server a text names as the Server field reads it, as "dotted-address:port": a dotted
    // address, else a host name looked up. Empty when it names none.
    static QString CheckedServerText(const QString& text);
    // The goodbye: a quit to the teammates, the IPC service and the sockets closed. The fields
    // go back into the settings.
    void Shutdown();

    // The fields the window edits.
    QString m_strNickText;
    QString m_strServerHost;
    unsigned m_nPort = 0;
    QString m_strServerText;
    QString m_strLocalAddr;

    // The text typed in the Nick field, before it is applied.
    void SetNickText(const QString& text);
    enum class NickChange { Unchanged, Changed, Blank };
    // Takes the Nick field's text as the nick: entry 0 of the Team list, told to the team.
    NickChange ApplyNick();

    // The Team list as shown: entry 0 the own nick, the identified links, then the teammates
    // being reconnected to ("bob (reconnecting)"). And the IRC relay list.
    QStringList TeamEntries() const;
    const QList<IrcRelayMember>& IrcRelay() const { return m_ircRelay; }
    // The IRC relay list as the Team list shows it: each teammate reached through IRC and not
    // over a link, by the nick its identity gives (else its IRC nick), marked " (IRC)".
    QStringList IrcTeamEntries() const;
    static QString IrcTeamEntry(const QString& nick);
    // Whether an IRC script takes command lines now.
    bool IrcRelayOn() const { return m_ircRelayOn; }
    void AddIrcRelayMember(const QString& nick);
    void SetIrcRelayIdentity(const QString& nick, const QString& identity);
    bool RemoveIrcRelayMember(const QString& nick);

    // The user's actions.
    void SayEnter(const QString& entry);
    void OnPost();
    bool CaptureServer(const QString& line);
    bool ParseServerText(const QString& text);
    bool ResolveServerText(const QString& text);
    // A server text left in the Server field: taken when it is one, false otherwise.
    bool TakeServerField(const QString& text);
    void TakeServerAddress(const QString& host, unsigned port);
    void LaunchGame();
    void ConnectTeammate(const QString& host);
    void OnGetServer(const QString& nick);
    void OnDrop(const QString& nick);
    void ApplyListenPort(unsigned port);
    // The settings changed (Preferences): the relay takes them, and they are saved.
    void SettingsChanged();
    // Writes the settings to vx.ini in the background, with the nick last applied and the server
    // last taken; a failure is told in the chat log, and in the game when fromGame.
    void SaveSettings(bool fromGame = false);
    // Waits until the settings saved so far are on the disk.
    void FinishSaving() { m_settingsSaver.Finish(); }
    void StartMotdThread(bool forced);
    // Requests one hit-counter address in the background.
    void FireCounter(const QString& url);
    void ShowTeamTextQuietly(const QString& line);
    void ShowIrcChat(const QString& nick, const QString& text);
    void TakeOverPost(const QString& payload);
    // Teammates on a link who have said who they are: those the goodbye reaches.
    qsizetype LinkedTeammates() const;
    void SpeakText(const QString& text);
    static void HandOffToRunningCopy(const QString& startArgument, qint64 pid);
    static quint32 TickCount();

    // Shows a line in the chat log only; safe to call from any thread.
    void AppendChatLog(const QString& line);
    void PrependChatLog(const QString& text);

    // TeamHost
    QList<TeamLink*> TeamLinks() const override;
    bool IsLinked(const TeamLink* link) const override;
    void ForgetLink(TeamLink* link) override;
    void AddTeamEntry(const QString& nick) override;
    void RemoveTeamEntry(const QString& nick) override;
    void ShowTeamText(const QString& line) override;
    void ShowTeammateText(const QString& line) override;
    void ShowNotice(const QString& line) override;
    void SendMircCommand(const QString& line) override;
    QString NickText() const override;
    QStringList IrcRelayEntries() const override;
    QString IrcRelayIdentity(const QString& nick) const override;
    void PlaySoundCue(const QString& name) override;
    void TakeServerText(const QString& text) override;
    void TeammateFeaturesKnown(TeamLink& link) override;
    void TeammateStatusChanged(TeamLink& link) override;
    Admission AdmitLink(TeamLink* link, const QString& nick) override;
    void WrongPassword(TeamLink* link, const QString& nick) override;
    bool FirstCopy(bool throughIrc, quint8 code, const QString& payload) override;
    void SendTeamCommand(quint8 code, const QString& text);
    TeamContext TeamContextFor();

    // Team links.
    void AcceptTeammate();
    void OnTeammateConnected(CTeamSocket* link, int error);
    void OnLinkClosed(CTeamSocket* link, int error);
    // A first hello from that address with a wrong password, claiming that nick: the next
    // hello from there waits, and the one notice of wrong passwords counts it.
    void NoteWrongPassword(const QHostAddress& from, const QString& nick);

    QHostAddress BindAddress() const { return m_bindAddress; }
    GameRelay& Relay() { return m_relay; }
    // This copy's state and the linked teammates' as their copies share them.
    const TeamStatusShare& StatusShare() const { return m_statusShare; }
    bool IsClosing() const { return m_closing; }
    // Whether the window shows and has the focus: spoken lines drop the nick then.
    void SetWindowActive(bool active) { m_windowActive = active; }

    CListenSocket* m_pListenSocket = nullptr;
    QList<CTeamSocket*> m_peerSockets;
    // Outgoing links whose connect has not completed yet; they join m_peerSockets on success.
    QList<CTeamSocket*> m_connectingLinks;
    QList<PingRecord> m_pendingPings;
    QList<IrcPingRecord> m_ircPendingPings;
    // How long closing waits for each web worker.
    static constexpr unsigned long kWebWorkerStopMs = 2000;

  signals:
    void lineLogged(const QString& line);
    void textPrepended(const QString& text);
    void teamListChanged();
    void ircRelayChanged();
    // The nick or server fields changed here: the window shows them again.
    void fieldsChanged();
    void statusTextChanged(const QString& text);
    void titleChanged(const QString& title);
    // Another start of the program asked this copy's window to come to the front.
    void frontWanted();
    void attentionWanted();
    // The notice of wrong passwords: a new line when fresh, else the last one updated.
    void guessNoticeChanged(const QString& line, bool fresh);
    // The nick to apply was blank: it stays as it was.
    void nickRefused();
    void oversizedDatagram(bool fromClient);
    // A linked teammate's shared state changed, went stale or fresh, or a row came or went.
    void teamStatusChanged();
    // A linked teammate's shared state changed: one line that tells it.
    void teammateStatusLine(const QString& line);
    // A team line was shown: a teammate's (fromTeammate) or one of this copy's own.
    void teamLineShown(const QString& line, bool fromTeammate);
    // In game or not, or the game's server, changed.
    void gameStateChanged();
    // The settings changed and were taken (Preferences OK).
    void settingsApplied();

  private:
    // RelayEvents
    void RelayTeamCommand(quint8 code, const QString& text) override;
    void RelayTeamText(const QString& line, bool spoken) override;
    void RelayNotice(const QString& line) override;
    void RelayMircCommand(const QString& line) override;
    void RelayCounter(const QString& url) override;
    void RelayStatusText(const QString& text) override;
    void RelayGameStateChanged(const RelayGameState& state) override;
    void RelayOversizedDatagram(bool fromClient) override;

    void discoverLocalAddress();
    void takeHandOff(const QByteArray& message);
    void launchAt(const QString& server);
    void startRelay();
    void publishNames();
    void showLine(const QString& line, bool sayInChannel, bool spoken, bool inGame);
    void logLine(const QString& line);
    void echoLine(const QString& text);
    void noteNickOnTheWire();
    void abandonConnects();
    void sweepLinks();
    void startSweep();
    void probeLink(CTeamSocket* link, quint32 now);
    // Ends a link: its entry goes, an error is shown; reopen asks for it to be opened again
    // when this copy opened it and nobody said goodbye.
    void endLink(CTeamSocket* link, int error, bool reopen);
    // Closes a link that another link to the same teammate replaces: nothing is shown.
    void retireLink(CTeamSocket* link);
    bool admitStranger(const CTeamSocket& link);
    // Links this copy opened that ended without a goodbye are opened again, ever less often.
    struct Reopening {
        QString nick;
        QString host;
        QHostAddress address;
        int attempts = 0;
        quint32 dueTick = 0;
        quint32 startedTick = 0;
        // The attempt under way: connecting, or connected and waiting for the answer.
        CTeamSocket* link = nullptr;
    };
    void startReopening(const QString& nick, const CTeamSocket& link);
    // A link still being made to the same address, one opened the same way as link first.
    CTeamSocket* pendingSuccessor(const CTeamSocket& link) const;
    void reopenLinks(quint32 now);
    void attemptFailed(Reopening& reopening, quint32 now);
    Reopening* reopeningOf(const CTeamSocket* link);
    void stopReopening(const QString& nick);
    bool stopReopeningShown(const QString& entry);
    // Shows the notice of wrong passwords when a failure since the last showing is counted.
    void showGuessNotice(bool fresh);
    void abandonReopenings();
    CTeamSocket* linkSocket(const TeamLink* link) const;
    void initDde();
    void refreshIrcRelay();
    void settingsNotSaved(const QString& reason, bool fromGame);
    static QString identityNick(const QString& identity);
    bool identityLinked(const QString& identity) const;
    MotdActions motdActions();
    void trackWebWorker(QThread* worker);
    void stopWebWorkers();

    QString m_startArgument;
    bool m_launchAtStart = false;
    QString m_launchServer;
    QHostAddress m_bindAddress;
    QString m_strHostName;
    QStringList m_teamEntries;
    QList<IrcRelayMember> m_ircRelay;
    QString m_strNickNoted;
    bool m_closing = false;
    bool m_windowActive = false;
    QList<QPointer<QThread>> m_webWorkers;
    // One sweep for every link: strangers that never said hello, held hellos, quiet links,
    // links being opened again.
    QTimer m_linkSweep;
    QList<Reopening> m_reopenings;
    // Connections taken from the listen port in the window that began at m_acceptWindowTick.
    quint32 m_acceptWindowTick = 0;
    int m_acceptedInWindow = 0;
    GuessThrottle m_guessThrottle;
    bool m_guessNoticeDue = false;
    CrossPathFilter m_crossPath;
    QTimer m_ircWatch;
    bool m_ircRelayOn = false;
    SettingsSaver m_settingsSaver;
    std::unique_ptr<SoundPlayer> m_soundPlayer;
    std::unique_ptr<WindowRegistry> m_windowRegistry;
    std::unique_ptr<DdeBridge> m_ddeBridge;
    TeamStatusShare m_statusShare;
    GameRelay m_relay;
};
