#include "proxy/ClientPeers.h"

#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"

void ClientPeers::Launch(const QHostAddress& host, quint16 port) {
    m_launched = true;
    m_game = {host, port};
    m_requester = {};
}

void ClientPeers::Learn(QByteArrayView datagram, const QHostAddress& from, quint16 port) {
    if (!m_launched)
        return;
    const Peer sender{from, port};
    if (!IsConnectionless(datagram)) {
        m_game = sender;
        return;
    }
    m_requester = sender;
    if (IsConnectRequest(datagram))
        m_game = sender;
}

ClientPeers::Peer ClientPeers::PeerFor(QByteArrayView datagram) const {
    if (IsConnectionless(datagram) && !m_requester.isNull())
        return m_requester;
    return m_game;
}
