#include "proxy/ClientPeers.h"

#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"

namespace {

// The first word of an out-of-band datagram, after its four marker bytes.
QByteArrayView commandWord(QByteArrayView datagram) {
    QByteArrayView text = datagram.sliced(4);
    qsizetype end = 0;
    while (end < text.size() && quint8(text[end]) > ' ')
        ++end;
    return text.first(end);
}

} // namespace

void ClientPeers::Launch(Peer game) {
    *this = ClientPeers();
    m_launched = true;
    m_game = game;
}

bool ClientPeers::Admit(QByteArrayView datagram, Peer from) {
    if (!m_launched)
        return false;
    if (!IsConnectionless(datagram))
        return m_gameKnown && from == m_game;
    const QByteArrayView word = commandWord(datagram);
    if (word == "getchallenge") {
        m_challengeAsker = from;
    } else if (IsConnectRequest(datagram)) {
        m_game = from;
        m_gameKnown = true;
        m_printAsker = from;
    } else if (word == "info") {
        m_infoAsker = from;
    } else if (word == "ping") {
        m_pingAsker = from;
    } else {
        m_printAsker = from;
    }
    return true;
}

ClientPeers::Peer ClientPeers::PeerFor(QByteArrayView datagram) const {
    if (!m_launched)
        return {};
    if (!IsConnectionless(datagram))
        return m_game;
    const QByteArrayView word = commandWord(datagram);
    if (word == "challenge")
        return askerOr(m_challengeAsker);
    if (word == "client_connect")
        return m_game;
    if (word == "info")
        return askerOr(m_infoAsker);
    if (word == "ack")
        return askerOr(m_pingAsker);
    return askerOr(m_printAsker);
}
