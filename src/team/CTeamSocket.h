#pragma once

#include "platform/AsyncSocket.h"
#include "team/TeamChannel.h"
#include "team/TeamFrameReader.h"
#include "team/TeamLink.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTimer>

class TeamProxyCore;

// One TCP link to a teammate's copy. Each message is written with one send and ends with a zero
// byte; what arrives is cut into messages by a TeamFrameReader: one per read until the peer's
// first zero byte, then at its zero bytes. Beneath the team messages a TeamChannel runs the key
// exchange and seals every message between copies of this program; with a Windows copy, when
// old-style links are allowed, the messages go in clear as that copy expects.
class CTeamSocket : public AsyncSocket, public TeamLink {
    Q_OBJECT
  public:
    // The connecting copy offers the key exchange; a copy that answers neither it nor with a
    // Windows copy's TC_PONG within this long is taken for one that only knows the clear hello.
    static constexpr int kOfferAnswerMs = 3000;

    // The channel takes the team password and the nick as they are now.
    CTeamSocket(TeamProxyCore* core, TeamChannel::Role role);

    qint64 Send(QByteArrayView message) override;
    // The connecting copy's first message, once connected.
    void OfferKeyExchange();

    TeamProxyCore* m_pCore;
    QByteArray m_rxBuffer;
    TeamFrameReader m_frames;
    TeamChannel m_channel;
    // The host text as typed, for the connect-failed notice of an outgoing link.
    QString m_strConnectHost;
    // Made by accepting a connection (not by connecting): until its hello it is a stranger's.
    bool m_bAccepted = false;
    // When it was accepted (TickCount), for the sweep of strangers that never said hello.
    quint32 m_acceptedTick = 0;
    // Its hello waits, unread, until m_heldUntilTick: its address gave wrong passwords.
    bool m_bHeld = false;
    quint32 m_heldUntilTick = 0;
    // When something last arrived on it: a link that stays quiet is probed, then given up.
    quint32 m_heardTick = 0;
    // A probe went out and nothing has arrived since.
    bool m_bProbed = false;
    // When it passed the password test, to tell two links opened at once from a stale one.
    quint32 m_identifiedTick = 0;
    // Where an outgoing link was opened to, so that it can be opened again.
    QHostAddress m_connectAddress;
    // The address at the other end, read once when the link was made.
    QHostAddress m_peerAddress;
    // The nick of a link to the same teammate that the other copy closed for this one while it
    // was still being made: the teammate's Team list entry waits for this link.
    QString m_strHandedNick;

    void OnClose(int error) override;

  protected:
    void OnReceive(int error) override;
    void OnConnect(int error) override;

  private:
    void take(const QByteArray& bytes);
    void dispatch(const QList<QByteArray>& messages);
    bool write(QByteArrayView wire);
    void secured();
    void oldStylePeer(const QList<QByteArray>& messages);
    void channelFailed();
    // Who the notices name before a nick is known.
    QString peerName() const;

    QTimer m_offerTimer;
};
