#pragma once

#include "platform/Ipv4Endpoint.h"

#include <QByteArrayView>

// Where the client-facing socket sends what the server says. The game picks its own port, so it
// is learned from its own datagrams; other programs on this machine (a server browser) may ask
// the server things out of band through the proxy, and only the answers to such questions go to
// them. Nothing is known before the first launch.
class ClientPeers {
  public:
    using Peer = Ipv4Endpoint;

    // A launch: until the game is heard, its datagrams go to the launch's host and the port the
    // game is told to use.
    void Launch(Peer game);
    // Learns from a datagram that a program on this machine sent to the client-facing socket:
    // the game's connect request and its sequenced datagrams name the game; any other
    // out-of-band request names the program that waits for the answer.
    void Learn(QByteArrayView datagram, Peer from);
    // Where a datagram from the server goes: sequenced ones to the game only, out-of-band ones
    // to the program that asked last. Null before the first launch.
    Peer PeerFor(QByteArrayView datagram) const;

  private:
    bool m_launched = false;
    Peer m_game;
    Peer m_requester;
};
