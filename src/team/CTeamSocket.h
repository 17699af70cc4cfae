#pragma once

#include "platform/AsyncSocket.h"
#include "team/TeamLink.h"

#include <QByteArray>
#include <QString>

class TeamProxyCore;

// One TCP link to a teammate's copy. Each read is one team message (at most 512 bytes, cut at
// the first NUL); each message is written with one send.
class CTeamSocket : public AsyncSocket, public TeamLink {
    Q_OBJECT
  public:
    explicit CTeamSocket(TeamProxyCore* core);

    qint64 Send(QByteArrayView message) override;

    TeamProxyCore* m_pCore;
    QByteArray m_rxBuffer;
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
