#pragma once

#include "platform/AsyncSocket.h"
#include "team/TeamChannel.h"
#include "team/TeamFrameReader.h"
#include "team/TeamLink.h"

#include <QByteArray>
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
