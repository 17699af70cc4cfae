#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVarLengthArray>
#include <QtGlobal>

// The shape of Quake 2 (protocol 34) datagrams, as far as the proxy needs it. The header fields
// are copied unchanged; their sequence numbers and reliable bits are read to tell new datagrams
// and reliable messages from stale ones and re-sent copies.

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

// Message codes of the client's stream.
enum ClientOpcode : quint8 {
    clc_nop = 1,
    clc_move = 2,
    clc_userinfo = 3,
    clc_stringcmd = 4,
};

// Message codes of the server's stream.
enum ServerOpcode : quint8 {
    svc_muzzleflash = 1,
    svc_muzzleflash2 = 2,
    svc_temp_entity = 3,
    svc_layout = 4,
    svc_inventory = 5,
    svc_nop = 6,
    svc_disconnect = 7,
    svc_reconnect = 8,
    svc_sound = 9,
    svc_print = 10,
    svc_stufftext = 11,
    svc_serverdata = 12,
    svc_configstring = 13,
    svc_spawnbaseline = 14,
    svc_centerprint = 15,
    svc_download = 16,
    svc_playerinfo = 17,
    svc_packetentities = 18,
    svc_deltapacketentities = 19,
    svc_frame = 20,
};

// The byte after svc_print.
enum PrintLevel : quint8 {
    PRINT_LOW = 0,
    PRINT_MEDIUM = 1,
    PRINT_HIGH = 2,
    PRINT_CHAT = 3,
};

// The words that start every sequenced datagram. The top bit of the sequence says the datagram
// starts with reliable data; the top bit of the acknowledgement is the sender's count, modulo
// two, of the other side's reliable messages it has taken.
struct SequencedHeader {
    quint32 sequence = 0;
    bool reliable = false;
    quint32 acknowledged = 0;
    bool reliableAcknowledged = false;
};
// Reads the header of a datagram of at least kServerHeaderSize bytes.
SequencedHeader ReadSequencedHeader(QByteArrayView datagram);

// True when the first four bytes are 255: an out-of-band datagram such as "client_connect".
bool IsConnectionless(QByteArrayView datagram);

// One message of a datagram's stream: its opcode and where it lies in the datagram, opcode
// included.
struct MessageSpan {
    quint8 opcode;
    qsizetype start;
    qsizetype length;
};
// Room for the messages of a datagram without an allocation: a busy frame of a live game comes
// with a hundred or so sounds and effects.
using MessageSpans = QVarLengthArray<MessageSpan, 256>;

// Cuts the payload after the header into the game's messages, read by their layouts: the client's
// messages after a 10-byte header, the server's after an 8-byte one. True only when the payload
// reads to its end; a datagram that does not must be passed on as it came, untouched.
bool SplitPayload(QByteArrayView datagram, int headerSize, MessageSpans& messages);

// The datagram without the dropped messages (given in order), header and all else byte for byte.
// A client datagram left with no message gets one clc_nop, so every received datagram still
// yields exactly one datagram to the other side; a server datagram may be its header alone.
QByteArray RebuildWithout(QByteArrayView datagram, int headerSize, const MessageSpans& dropped);

// One message of a datagram and the bytes (whole messages, or none) that take its place.
struct Replacement {
    MessageSpan message;
    QByteArray bytes;
};
using Replacements = QList<Replacement>;
// The datagram with each replaced message (given in order) swapped for its replacement, header
// and all else byte for byte.
QByteArray RebuildReplacing(QByteArrayView datagram, const Replacements& replacements);
