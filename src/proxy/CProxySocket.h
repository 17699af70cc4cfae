#pragma once

#include "platform/AsyncSocket.h"
#include "proxy/ClientPeers.h"

#include <QByteArray>
#include <QHostAddress>
#include <optional>

class CTeamProxyDlg;

// One of the two relay sockets: client-facing (27909) or server-facing (27901). Which one it is
// follows from the main window's two pointers; every datagram is filtered and passed across.
class CProxySocket : public AsyncSocket {
    Q_OBJECT
  public:
    static constexpr int kReceiveBuffer = 1500;

    explicit CProxySocket(CTeamProxyDlg* dlg);

    // A launch starts the client-facing socket's peers afresh: until the game is heard, it sends
    // to the launch's address and the game's configured port.
    void LaunchClientPeers(const QHostAddress& addr, quint16 port);
    // Sends towards the game client (client-facing) or the game server (server-facing).
    qint64 SendToPeer(QByteArrayView datagram);

    std::optional<QByteArray> FilterClientPacket(QByteArrayView datagram);
    std::optional<QByteArray> FilterServerPacket(QByteArrayView datagram);
    void QueueToClient(quint8 opcode, QByteArrayView text);
    void PlaySoundCue(const QString& name);

  protected:
    void OnReceive(int error) override;

  private:
    CTeamProxyDlg* m_pDlg;
    QByteArray m_rxBuffer;
    ClientPeers m_clientPeers;
};
