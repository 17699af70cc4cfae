#pragma once

#include "platform/AsyncSocket.h"

#include <QByteArray>
#include <QString>

class CTeamProxyDlg;

// One TCP link to a teammate's copy. Each read is one team message (at most 512 bytes, cut at
// the first NUL); each message is written with one send.
class CTeamSocket : public AsyncSocket {
    Q_OBJECT
  public:
    explicit CTeamSocket(CTeamProxyDlg* dlg);

    // Writes one whole message; a failed send reports and forgets the link.
    qint64 Send(QByteArrayView message);
    bool IsIdentified() const { return !m_strPeerNick.isEmpty(); }

    QString m_strPeerNick;
    int m_nPeerPort = 0;
    QString m_strPeerAddr;
    QString m_strPeerPassword;
    CTeamProxyDlg* m_pDlg;
    QByteArray m_rxBuffer;
    // The host text as typed, for the connect-failed notice of an outgoing link.
    QString m_strConnectHost;

    void OnClose(int error) override;

  protected:
    void OnReceive(int error) override;
    void OnConnect(int error) override;
};
