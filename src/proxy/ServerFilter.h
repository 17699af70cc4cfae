#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <optional>

struct ProxyContext;

// Reads one datagram from the game server on its way to the client: narrows the protocols its
// challenge offers to 34, notices the server accepting the client, applies the spam guard and the
// nick highlighting to printed lines (rewritten in place), follows the channel's sequences and
// reliable messages and delivers the injection queue into datagrams newer than any passed. A
// connection of another protocol passes untouched. Returns nothing when the relay is to forward the
// datagram unchanged, as most of them are; otherwise the datagram to send to the client in its
// place.
std::optional<QByteArray> FilterServerPacket(ProxyContext& ctx, QByteArrayView datagram);

// One print of a rewritten line: its level and text.
struct PrintPiece {
    quint8 level;
    QByteArray text;
    bool operator==(const PrintPiece&) const = default;
};
using PrintPieces = QList<PrintPiece>;

// Looks for a nick of the Team list, then of the IRC relay list, in a printed text, as a word of
// its own. When one is found, appends the text in pieces in reading order, the nick (as the text
// spells it) at another print level than the rest, and returns true; nicks in the other pieces
// are highlighted the same way. The top bits of the text are cleared.
bool HighlightNicks(ProxyContext& ctx, QByteArrayView text, quint8 level, PrintPieces& pieces);
