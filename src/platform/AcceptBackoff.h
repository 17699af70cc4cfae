#pragma once

// accept() that fails for lack of descriptors or memory leaves the connection pending and the
// listening socket readable: a notifier on it would fire again at once and spin the main thread.
// Listeners rest instead and try again a little later, when links or conversations have ended.
// They also stop short of the descriptor limit: the event loop, its threads and name lookups
// need descriptors of their own, and some of them end the program when they find none.
namespace acceptbackoff {

constexpr int kPauseMs = 250;
// Descriptors that accepting leaves free under the process's limit.
constexpr int kReserve = 16;

// An accept() failure (errno) that leaves the connection pending.
bool IsShortage(int err);
// True when fewer than kReserve descriptors are left under the limit.
bool DescriptorsRunningOut();

} // namespace acceptbackoff
