#pragma once

#include "platform/AsyncSocket.h"
#include "team/TeamFrameReader.h"
#include "team/TeamLink.h"

#include <QByteArray>
#include <QString>

class TeamProxyCore;

// One TCP link to a teammate's copy. Each message is written with one send and ends with a zero
// byte; what arrives is cut into messages by a TeamFrameReader: one per read until the peer's
// first zero byte, then at its zero bytes.
class CTeamSocket : public AsyncSocket, public TeamLink {
    Q_OBJECT
  public:
    explicit CTeamSocket(TeamProxyCore* core);

    qint64 Send(QByteArrayView message) override;

    TeamProxyCore* m_pCore;
    QByteArray m_rxBuffer;
    TeamFrameReader m_frames;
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
};
