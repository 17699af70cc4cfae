#pragma once

#include <QString>

// Socket errors carry the numbers and names that teammates' copies on Windows show, so a
// "(bob dropped: WSAECONNRESET)" line reads the same on every copy.
namespace winsock {

constexpr int kConnReset = 10054;
constexpr int kConnRefused = 10061;
constexpr int kTimedOut = 10060;
constexpr int kAddrInUse = 10048;
constexpr int kNoBufs = 10055;
constexpr int kMsgSize = 10040;
constexpr int kHostNotFound = 11001;

// Maps an errno value to its WinSock code; unknown values map to 0 only for errno 0.
int FromErrno(int err);

// The constant's name for a WinSock code, or an empty string when the code has no name.
QString ErrorName(int code);

// What happened, in words a player understands, with the constant's name in brackets after it
// when the code has one: "the address is already in use [WSAEADDRINUSE]".
QString Describe(int code);

} // namespace winsock
