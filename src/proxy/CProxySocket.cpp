#include "proxy/CProxySocket.h"

#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "proxy/ClientFilter.h"
#include "proxy/ProxyContext.h"
#include "proxy/ServerFilter.h"
#include "proxy/SoundCue.h"

// The window is the parent: however it ends, its sockets go with it.
CProxySocket::CProxySocket(CTeamProxyDlg* dlg) : AsyncSocket(dlg), m_pDlg(dlg) {
    m_rxBuffer.resize(kReceiveBuffer);
}

void CProxySocket::SetClientPeer(const QHostAddress& addr, quint16 port) {
    m_clientPeer = addr;
    m_clientPeerPort = port;
}

qint64 CProxySocket::SendToPeer(QByteArrayView datagram) {
    if (this == m_pDlg->m_pClientSocket) {
        if (m_clientPeer.isNull())
            return -1;
        return SendTo(datagram, m_clientPeer, m_clientPeerPort);
    }
    return Send(datagram);
}

void CProxySocket::OnReceive(int) {
    const bool clientFacing = this == m_pDlg->m_pClientSocket;
    if (!clientFacing && this != m_pDlg->m_pServerSocket)
        return;
    QHostAddress from;
    quint16 fromPort = 0;
    qint64 fullLength = 0;
    qint64 n = ReceiveFrom(m_rxBuffer.data(), kReceiveBuffer, &from, &fromPort, &fullLength);
    if (n < 0)
        return;
    if (clientFacing) {
        // The game client sends from a port of its own choosing; only this machine may play here.
        if (!m_pDlg->IsOwnAddress(from))
            return;
        SetClientPeer(from, fromPort);
    }
    if (fullLength > kReceiveBuffer) {
        m_pDlg->ReportOversizedDatagram(clientFacing);
        return;
    }
    QByteArrayView datagram(m_rxBuffer.constData(), n);
    CProxySocket* partner = clientFacing ? m_pDlg->m_pServerSocket : m_pDlg->m_pClientSocket;
    std::optional<QByteArray> filtered =
        clientFacing ? FilterClientPacket(datagram) : FilterServerPacket(datagram);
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
