#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct ProxyContext;

// The protocol that the filters read and write.
inline constexpr int kProxyProtocol = 34;

// The server's answer to getchallenge, "challenge <number>" and optionally " p=<list>", with every
// list cut down to "p=34", so that a game that chooses from the list connects with protocol 34.
// Nothing when the datagram is no challenge, has no list, already offers 34 alone, or does not
// offer 34 at all (narrowing it would only get the game refused), or when narrowing would make
// it too long for the game. Nothing else changes.
std::optional<QByteArray> NarrowChallenge(QByteArrayView datagram);

// True for the game's "connect ..." request, whatever it names.
bool IsConnectRequest(QByteArrayView datagram);

// The protocol named by the game's "connect <protocol> <qport> <challenge> ..." request; nothing
// for any other datagram or a protocol that is no number.
std::optional<qint64> ConnectProtocol(QByteArrayView datagram);

// The text of a server's "print" answer that refuses the game's protocol ("Server is version
// 3.21.", "Unsupported protocol version 34.", Q2PRO's protocol limit removing servers), made fit
// for the chat log: coloured characters plain, control characters and line breaks as single
// spaces, at most 200 bytes; nothing for any other datagram.
std::optional<QByteArray> ProtocolRefusal(QByteArrayView datagram);

// Reads a connectionless datagram from the game: a connect request decides whether the filters
// take part in the connection; one that names another protocol tells the player.
void WatchClientRequest(ProxyContext& ctx, QByteArrayView datagram);

// Reads a connectionless datagram from the server: narrows its challenge reply (returned, to be
// sent in place of the received one) and tells the player when it refuses protocol 34.
std::optional<QByteArray> WatchServerReply(ProxyContext& ctx, QByteArrayView datagram);
