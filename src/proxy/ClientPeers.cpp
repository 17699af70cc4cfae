#include "proxy/ClientPeers.h"

#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"

void ClientPeers::Launch(Peer game) {
    m_launched = true;
    m_game = game;
    m_requester = {};
}

void ClientPeers::Learn(QByteArrayView datagram, Peer from) {
    if (!m_launched)
        return;
    if (!IsConnectionless(datagram)) {
        m_game = from;
        return;
    }
    m_requester = from;
    if (IsConnectRequest(datagram))
        m_game = from;
}

ClientPeers::Peer ClientPeers::PeerFor(QByteArrayView datagram) const {
    if (IsConnectionless(datagram) && !m_requester.isNull())
        return m_requester;
    return m_game;
}
