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

// The answer to "status" is a print of the server info, which starts with a backslash; the
// server's other prints (a refused connect, rcon output) are plain text. A browser's status
// answer that arrives after the game's connect must not reach the game: a client that is
// connecting takes a print from its server as a refusal and starts over.
bool isStatusAnswer(QByteArrayView datagram) {
    return datagram.sliced(4).startsWith("print\n\\");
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
    } else if (word == "status") {
        m_statusAsker = from;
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
    if (isStatusAnswer(datagram) && !m_statusAsker.isNull())
        return m_statusAsker;
    return askerOr(m_printAsker);
}
