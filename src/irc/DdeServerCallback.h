#pragma once

#include "platform/DdeServer.h"

class CTeamProxyDlg;

// Serves every transaction on the service "vx": the IRC script's pokes and requests, and the
// hand-off of a second copy. Runs on the main thread.
DdeServer::Reply DdeServerCallback(CTeamProxyDlg& dlg, const DdeServer::Transaction& transaction);

// The 50-byte block of a request reply: the text (cut to 49 characters), a zero byte, zeros.
QByteArray RequestReplyBlock(const QString& text);

// An IRC nick as it may stand in a command line for the IRC client: one word of printable
// characters without a comma, so that text from IRC cannot change what the command does or
// whom it reaches.
bool IsCommandSafeNick(const QString& nick);
