#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVarLengthArray>
#include <QtGlobal>

// The shape of Quake 2 (protocol 34) datagrams, as far as the proxy needs it. The sequence,
// acknowledgement and qport fields of the headers are copied, never read.

// Sequenced client datagram: sequence, acknowledgement, qport; the payload starts at byte 10.
inline constexpr int kClientHeaderSize = 10;
// Sequenced server datagram: sequence, acknowledgement; the payload starts at byte 8.
inline constexpr int kServerHeaderSize = 8;
// The relay receives at most this many bytes; anything longer is refused.
inline constexpr int kMaxDatagramSize = 1500;
// The game drops every datagram of this size or more, so nothing the proxy sends may reach it.
inline constexpr int kMaxGameDatagramSize = 1400;
// Only server datagrams received shorter than this take injected messages, which leaves room for
// them under the game's limit.
inline constexpr int kInjectionLengthLimit = 420;

// Message codes the proxy recognises by a piece's first byte.
enum ClientOpcode : quint8 {
    clc_nop = 1,
    clc_move = 2,
    clc_stringcmd = 4,
};

enum ServerOpcode : quint8 {
    svc_print = 10,
    svc_stufftext = 11,
    svc_centerprint = 15,
    svc_frame = 20,
};

// The byte after svc_print.
enum PrintLevel : quint8 {
    PRINT_MEDIUM = 1,
    PRINT_HIGH = 2,
    PRINT_CHAT = 3,
};

// True when the first four bytes are 255: an out-of-band datagram such as "client_connect".
bool IsConnectionless(QByteArrayView datagram);

// Where a piece lies in its datagram.
struct PieceSpan {
    qsizetype start;
    qsizetype length;
};
// Room for the pieces of most datagrams without an allocation.
using PieceSpans = QVarLengthArray<PieceSpan, 256>;

// The pieces that SplitPayload cuts, as places in the datagram, in order, without copying.
void FindPieces(QByteArrayView datagram, int headerSize, PieceSpans& pieces);

// Cuts the payload after the header into pieces, each ending with a zero byte except perhaps the
// last. The cut is purely lexical: non-text messages fall into several pieces, and joining the
// pieces gives back the payload byte for byte. The pieces are not copies: they read the
// datagram's own bytes and are valid only while the datagram is.
QList<QByteArray> SplitPayload(QByteArrayView datagram, int headerSize);

// The received header followed by the kept pieces. With no piece kept, a client datagram becomes
// its header and one clc_nop and a server datagram its header alone, so every received datagram
// still yields exactly one datagram to the other side.
QByteArray Rebuild(QByteArrayView datagram, int headerSize, const QList<QByteArray>& kept);

// The same datagram as Rebuild gives, for filters that walk the pieces in place and note the few
// they drop (in order) instead of listing every piece they keep: the relay reads every datagram,
// and a full one holds a hundred pieces or more.
QByteArray RebuildWithout(QByteArrayView datagram, int headerSize, const PieceSpans& dropped);
