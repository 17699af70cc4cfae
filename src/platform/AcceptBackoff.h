#pragma once

#include <cerrno>

// accept() that fails for lack of descriptors or memory leaves the connection pending and the
// listening socket readable: a notifier on it would fire again at once and spin the main thread.
// Listeners rest instead and try again a little later, when links or conversations have ended.
namespace acceptbackoff {

constexpr int kPauseMs = 250;

inline bool IsShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

} // namespace acceptbackoff
