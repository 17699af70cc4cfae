#pragma once

#include "platform/Ipv4Endpoint.h"

#include <QByteArrayView>

// Who the client-facing socket deals with. The game is learned from its connect request after a
// launch, and from then on only its sequenced datagrams are relayed: another program of the
// player's may ask the server things out of band through the proxy (a server browser), but it
// can never play in the game's place. An out-of-band answer goes to the program that asked that
// kind of question, so a browser polling while the game connects cannot take the game's
// challenge. Nothing is known before the first launch.
class ClientPeers {
  public:
    using Peer = Ipv4Endpoint;

    // A launch: until the game is heard, its datagrams go to the launch's host and the port the
    // game is told to use.
    void Launch(Peer game);
    // Takes note of a datagram that a program of the player's sent to the client-facing socket;
    // true when it may go on to the server.
    bool Admit(QByteArrayView datagram, Peer from);
    // Where a datagram from the server goes: sequenced ones to the game only, out-of-band ones
    // to the program that asked for that kind of answer. Null before the first launch.
    Peer PeerFor(QByteArrayView datagram) const;
    // The game, once its connect request was seen since the last launch.
    bool GameKnown() const { return m_gameKnown; }
    Peer Game() const { return m_game; }

  private:
    Peer askerOr(Peer asker) const { return asker.isNull() ? m_game : asker; }

    bool m_launched = false;
    bool m_gameKnown = false;
    Peer m_game;
    // The last program to ask each kind of question.
    Peer m_challengeAsker; // getchallenge: "challenge"
    Peer m_infoAsker;      // info: "info"
    Peer m_pingAsker;      // ping: "ack"
    Peer m_statusAsker;    // status: "print" of the server info
    Peer m_printAsker;     // connect refused, rcon and the rest: any other "print"
};
