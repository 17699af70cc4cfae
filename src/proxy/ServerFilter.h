#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

struct ProxyContext;

// Reads one datagram from the game server on its way to the client: narrows the protocols its
// challenge offers to 34, notices the server accepting the client, applies the spam guard and the
// nick highlighting to printed lines, measures the command suppression window and delivers the
// injection queue. A connection of another protocol passes untouched.
// Returns nothing when the relay is to forward the datagram unchanged, as most of them are;
// otherwise the datagram to send to the client in its place.
std::optional<QByteArray> FilterServerPacket(ProxyContext& ctx, QByteArrayView datagram);

// Looks for a nick of the Team list, then of the IRC relay list, in a printed text. When one is
// found, queues the text again in pieces, the nick at another print level than the rest, and
// returns true; nicks in the other pieces are highlighted the same way.
bool HighlightNicks(ProxyContext& ctx, QByteArrayView text, quint8 level);
