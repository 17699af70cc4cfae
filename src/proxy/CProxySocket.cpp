/*
 * Relays each datagram between the game client and the game server. OnReceive reads from one of
 * the window's two relay sockets, filters the datagram and hands it to the other socket's
 * SendToPeer. Which side a socket is on is decided on every call by comparing it with the window's
 * two pointers. The client-facing socket keeps a ClientPeers record, started afresh by
 * LaunchClientPeers and fed with each datagram it receives, to choose the address of every reply.
 */
#include "proxy/CProxySocket.h"

#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "proxy/ClientFilter.h"
#include "proxy/ProxyContext.h"
#include "proxy/ServerFilter.h"
#include "proxy/SoundCue.h"

// The window is the parent: however it ends, its sockets go with it.
CProxySocket::CProxySocket(CTeamProxyDlg* dlg) : AsyncSocket(dlg), m_pDlg(dlg) {
    // Sized once to kReceiveBuffer and reused for every read.
    m_rxBuffer.resize(kReceiveBuffer);
}

void CProxySocket::LaunchClientPeers(const QHostAddress& addr, quint16 port) {
    m_clientPeers.Launch(Ipv4Endpoint::From(addr, port));
}

qint64 CProxySocket::SendToPeer(QByteArrayView datagram) {
    if (this == m_pDlg->m_pClientSocket) {
        const ClientPeers::Peer peer = m_clientPeers.PeerFor(datagram);
        if (peer.isNull())
            return -1;
        return SendTo(datagram, peer);
    }
    // The server-facing side passes no address, so the datagram goes to whatever destination its
    // own socket holds.
    return Send(datagram);
}

void CProxySocket::OnReceive(int) {
    const bool clientFacing = this == m_pDlg->m_pClientSocket;
    if (!clientFacing && this != m_pDlg->m_pServerSocket)
        return;
    Ipv4Endpoint from;
    qint64 fullLength = 0;
    qint64 n = ReceiveFrom(m_rxBuffer.data(), kReceiveBuffer, &from, &fullLength);
    if (n < 0)
        return;
    // Only programs on this machine may play here, and never the relay itself: its server-facing
    // socket sending to this port would feed the relay its own output for ever.
    if (clientFacing && (!m_pDlg->IsOwnAddress(from.address) || m_pDlg->IsRelaySocket(from)))
        return;
    // A datagram longer than the buffer arrived cut short. It is reported and dropped rather than
    // passed on in part.
    if (fullLength > kReceiveBuffer) {
        m_pDlg->ReportOversizedDatagram(clientFacing);
        return;
    }
    QByteArrayView datagram(m_rxBuffer.constData(), n);
    if (clientFacing)
        m_clientPeers.Learn(datagram, from);
    CProxySocket* partner = clientFacing ? m_pDlg->m_pServerSocket : m_pDlg->m_pClientSocket;
    std::optional<QByteArray> filtered =
        clientFacing ? FilterClientPacket(datagram) : FilterServerPacket(datagram);
    // With no partner socket the datagram goes nowhere, although the filter has already acted on
    // it.
    if (partner)
        partner->SendToPeer(filtered ? QByteArrayView(*filtered) : datagram);
}

std::optional<QByteArray> CProxySocket::FilterClientPacket(QByteArrayView datagram) {
    ProxyContext ctx = m_pDlg->ProxyContextFor();
    return ::FilterClientPacket(ctx, datagram);
}

std::optional<QByteArray> CProxySocket::FilterServerPacket(QByteArrayView datagram) {
    ProxyContext ctx = m_pDlg->ProxyContextFor();
    return ::FilterServerPacket(ctx, datagram);
}

void CProxySocket::QueueToClient(quint8 opcode, QByteArrayView text) {
    m_pDlg->injectionQueue().QueueToClient(opcode, text);
}

void CProxySocket::PlaySoundCue(const QString& name) {
    ProxyContext ctx = m_pDlg->ProxyContextFor();
    ::PlaySoundCue(ctx, name);
}
