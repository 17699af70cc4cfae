#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct ProxyContext;

// Reads one datagram from the game client on its way to the server: takes over the chat lines
// and console commands meant for the proxy and notices the game's disconnect. Its connect request
// tells which protocol the connection uses; one of another protocol passes untouched.
// Returns nothing when the relay is to forward the datagram unchanged; otherwise the datagram to
// send to the server in its place (the received header and the pieces kept, or a clc_nop).
std::optional<QByteArray> FilterClientPacket(ProxyContext& ctx, QByteArrayView datagram);
