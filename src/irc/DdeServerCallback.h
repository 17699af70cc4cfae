#pragma once

#include "platform/DdeServer.h"

class TeamProxyCore;

// Serves every transaction on the service "vx": the IRC script's pokes and requests, and the
// hand-off of a second copy. Runs on the main thread.
DdeServer::Reply DdeServerCallback(TeamProxyCore& core, const DdeServer::Transaction& transaction);

// The block of a request reply: the text's bytes up to any zero byte, a zero byte, zeros up to 50
// bytes. A longer text (a long team password in the "listen" reply) is sent whole with its zero
// byte, as the IRC script proves the whole password to its peers.
QByteArray RequestReplyBlock(QByteArray block);

// An IRC nick as it may stand in a command line for the IRC client: one word of printable
// characters without a comma, so that text from IRC cannot change what the command does or
// whom it reaches.
bool IsCommandSafeNick(const QString& nick);
