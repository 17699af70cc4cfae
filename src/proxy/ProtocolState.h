#pragma once

// What the proxy knows of the protocol of the game connection it relays. The filters read and
// write protocol 34 only; a game and server that settle on another protocol (35 and 36 compress
// the server's datagrams and change the client's header) are relayed untouched. Every launch
// starts afresh.
struct ProtocolState {
    // The game's latest connect request named another protocol: the filters stay out of that
    // connection until a request names 34 again.
    bool foreign = false;
    // A protocol 34 connect request waits for the server's answer.
    bool awaitingAnswer = false;
    // The server refused protocol 34: its challenge replies now pass as they are, so that the
    // game's next attempt picks a protocol the server takes.
    bool serverRefused = false;
    // The player has been told about the protocol in this launch.
    bool told = false;
};
