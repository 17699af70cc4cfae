#pragma once

#include <QtGlobal>

// Team message codes: one code byte, then Windows-1252 text. Windows copies speak the same bytes.
namespace team {

constexpr quint8 TC_SOUND = 11; // 9 and 10 are received the same way
constexpr quint8 TC_GAMECHAT = 15;
constexpr quint8 TC_TEXT = 128;
constexpr quint8 TC_HELLO = 129;
constexpr quint8 TC_QUIT = 130;
constexpr quint8 TC_PING = 131;
constexpr quint8 TC_PONG = 132;
constexpr quint8 TC_POST = 133;
constexpr quint8 TC_DROP = 134;
constexpr quint8 TC_HELLO_REQUEST = 135;
constexpr quint8 TC_GETSERVER = 136;
constexpr quint8 TC_QUIETTEXT = 137;
// Through IRC only, between copies of this program: "nick,address:port", the sender's nick and
// where its copy listens, as in its hello on a link. It tells which IRC relay entry is a
// teammate also reached by a link. Windows copies ignore it; on a link it would be a bad code.
constexpr quint8 TC_IDENTITY = 138;
// Between copies of this program only, on links whose messages end with a zero byte (no Windows
// copy ends them so, and a Windows copy drops a link that sends it an unknown code). After the
// first hello each such copy tells what more it speaks: words separated by spaces.
constexpr quint8 TC_FEATURES = 160;
// How the sender stands in its game (TeamStatus), sent only to links that announced "state".
constexpr quint8 TC_STATE = 161;

// The secured link between copies of this program (TeamChannel), in codes that no Windows
// copy knows. The connecting copy offers the key exchange in a TC_PING whose payload
// starts with kKeyOffer: a Windows copy answers a ping with TC_PONG and nothing else, which
// tells the connecting copy that only the old clear hello will do. Each payload is base64, so
// no zero byte falls inside a message.
constexpr char kKeyOffer[] = "vexbridge-key-exchange-1 ";
// Acceptor: nonce, share, nick. Connector: share, stream header, confirmation, nick.
constexpr quint8 TC_KEY_SHARE = 139;
// Acceptor: stream header, confirmation.
constexpr quint8 TC_KEY_CONFIRM = 140;
// One whole team message (code and payload), sealed.
constexpr quint8 TC_SEALED = 141;

// A link is read this many bytes at a time. A peer that writes no terminator (a Windows copy)
// has each read taken as one message, so its longer write reads as two messages; this program
// writes at most one byte less, then the zero byte that ends the message.
constexpr int kMaxMessage = 512;
// A sealed message: its code, then base64 of the longest message (kMaxMessage - 1 bytes) and
// the 17 bytes of the seal. Only a secured link reads messages this long.
constexpr int kMaxSealedMessage = 1 + 4 * ((kMaxMessage - 1 + 17 + 2) / 3);

} // namespace team
