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

// A link carries at most this many bytes per message; a longer write reads as two messages.
constexpr int kMaxMessage = 512;

} // namespace team
