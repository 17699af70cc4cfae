#pragma once

#include "app/CTeamProxyApp.h"
#include "platform/Ipv4Endpoint.h"
#include "platform/UdpPortOwner.h"
#include "proxy/ClientPeers.h"
#include "proxy/GamePacket.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ListedNicks.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "proxy/RelaySnapshot.h"
#include "proxy/SuppressionWindow.h"
#include "proxy/TeamReports.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QSocketNotifier;
class RelayEvents;
class SoundPlayer;

// The game relay: the client-facing and the server-facing UDP sockets, the filters between them
// and everything they keep (the injection queue, the followed game state, the protocol). It runs
// on a thread of its own with its own loop over its sockets, so nothing the window or the team
// links do can hold a datagram up. The rest of the program talks to it only by messages: the
// public calls below queue one and return at once, and what the relay asks of the rest goes out
// as queued calls of RelayEvents on the receiver's thread.
class GameRelay : private ProxyHost {
  public:
    static constexpr quint16 kClientFacingPort = 27909;
    static constexpr quint16 kServerFacingPort = 27901;
    static constexpr quint16 kGameClientPort = 27902;

    // A socket the relay could not make: its port and the WinSock error.
    struct SocketError {
        quint16 port;
        int error;
    };

    // The receiver's events are delivered on the thread of receiverObject, while it lives.
    GameRelay(QObject* receiverObject, RelayEvents* receiver);
    ~GameRelay() override;
    GameRelay(const GameRelay&) = delete;
    GameRelay& operator=(const GameRelay&) = delete;

    // Binds the client-facing socket to clientBind and the server-facing one to serverBind
    // (null: every address), then starts the thread. ownAddresses (host byte order) are this
    // machine's: the game must send from one of them. Returns the sockets that could not be
    // made; the relay runs without them.
    QList<SocketError> Start(const QHostAddress& clientBind, const QHostAddress& serverBind,
                             const QList<quint32>& ownAddresses, const RelaySettings& settings,
                             const RelayNames& names);
    // Ends the thread; the sockets close. Further messages are ignored.
    void Stop();

    // A launch: the server (null when there is none to send to) and its text for the player's
    // reports, and where the game will send from until it is heard.
    void Launch(Ipv4Endpoint server, const QString& serverAddr, int serverPort, Ipv4Endpoint game);
    void ApplySettings(const RelaySettings& settings);
    void ApplyNames(const RelayNames& names);
    // The linked teammates' states, for "p:team".
    void ApplyTeammates(const QList<TeammateStatus>& teammates);
    // A team line shown in the game (when in a game).
    void ShowInGame(const QString& line);
    // A line of the IRC channel shown in the game, after the nick.
    void ShowIrcChat(const QString& nick, const QString& text);
    // A teammate's cue, or one chosen in the window: played on the desktop or in the game.
    void PlaySoundCue(const QString& name);
    // A line typed in the window while in a game: the player's state filled in, sent to the
    // team and shown.
    void SayFromWindow(const QString& entry);
    // Whether an IRC script takes the base channel's lines (c:, p:imat) now.
    void SetIrcRelayOn(bool on);
    // A line of the program's own for the game's console, while a game runs.
    void TellGame(const QString& text);

  private:
    // ProxyHost, on the relay's thread.
    void SendTeamCommand(quint8 code, const QString& text) override;
    void ShowTeamText(const QString& line) override;
    void ShowNotice(const QString& line) override;
    void SendMircCommand(const QString& line) override;
    void FireCounter(const QString& url) override;
    void SetStatusText(const QString& text) override;
    QString NickText() const override;
    QStringList TeamListEntries() const override;
    QStringList IrcRelayEntries() const override;
    bool IrcRelayOn() const override;
    bool PlayDesktopSound(const QString& path) override;

    void post(std::function<void()> message);
    void tell(std::function<void(RelayEvents&)> event);
    void deliverEvents();
    void run();
    void takeMessages();
    void fromClient();
    void fromServer();
    void launch(Ipv4Endpoint server, const QString& serverAddr, int serverPort, Ipv4Endpoint game);
    void closeGameSlot();
    void showInGame(const QString& line);
    void publishState();
    bool isOwnAddress(quint32 address) const;
    bool isRelaySocket(Ipv4Endpoint endpoint) const;
    ProxyContext context();

    QObject* m_receiverObject;
    RelayEvents* m_receiver;
    std::thread m_thread;
    int m_epoll = -1;
    int m_wake = -1;
    int m_clientFd = -1;
    int m_serverFd = -1;
    std::mutex m_inboxLock;
    std::vector<std::function<void()>> m_inbox;
    // Events for the receiver, handed over under a lock of their own; the receiver's thread is
    // woken once for a batch through an eventfd of its own, so nothing of the relay's passes
    // through the toolkit's cross-thread queue, and a thread checker sees every hand-over.
    std::mutex m_outboxLock;
    std::vector<std::function<void(RelayEvents&)>> m_outbox;
    int m_eventsFd = -1;
    QSocketNotifier* m_eventsNotifier = nullptr;
    bool m_stopping = false;

    // Everything below belongs to the relay's thread once it runs.
    QList<quint32> m_ownAddresses;
    quint32 m_clientBind = 0;
    quint32 m_serverBind = 0;
    bool m_serverPolled = false;
    CTeamProxyApp m_app;
    RelayNames m_names;
    bool m_ircRelayOn = false;
    InjectionQueue m_queue;
    SuppressionWindow m_suppression;
    TeamReports m_reports;
    ListedNicks m_nicks;
    ClientPeers m_peers;
    UdpPortOwner m_portOwner;
    std::unique_ptr<SoundPlayer> m_soundPlayer;
    RelayGameState m_published;
    // The newest frame the published player's state was read from.
    std::optional<qint32> m_statusFrame;
    // The header of the game's last sequenced datagram, for closing its slot on a relaunch.
    bool m_gameHeaderKnown = false;
    char m_gameHeader[10] = {};
    char m_rx[kMaxDatagramSize] = {};
};
