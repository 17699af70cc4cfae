#pragma once

// After the client filter swallows a proxy-prefixed command, further prefixed commands are
// swallowed without action until seven sequenced server datagrams have passed. This keeps a
// command the game re-sends (it retransmits unacknowledged reliable data) from acting twice.
struct SuppressionWindow {
    bool open = false;
    int counter = 0;

    void restart() {
        open = true;
        counter = 0;
    }
    // Called for every sequenced server datagram.
    void advance() {
        if (++counter > 6) {
            counter = 0;
            open = false;
        }
    }
};
