#pragma once

#include "platform/DdeFrame.h"

#include <QByteArray>

#include <optional>

class DdeChannel;

// The client side of the local DDE counterpart: one conversation with a service on a topic.
// Nothing here waits on the main thread except request(), which is meant for tests and tools.
class DdeConversation {
  public:
    DdeConversation() = default;
    ~DdeConversation();
    DdeConversation(const DdeConversation&) = delete;
    DdeConversation& operator=(const DdeConversation&) = delete;

    // Ends any current conversation, then connects to the live server of the service that
    // registered first, removing socket files nobody listens on any more. The conversation is
    // open as soon as the socket connects; the server's decision on the topic is not awaited
    // (a server that refuses closes the socket, and the next poke then fails).
    bool connect(const QByteArray& service, const QByteArray& topic);
    // The same with the server of the service that the process pid registered, and no other.
    bool connectToProcess(const QByteArray& service, qint64 pid, const QByteArray& topic);
    void disconnect();
    // True while the conversation is open; notices, without waiting, a server that has left.
    bool isConnected();

    // Sends a poke without waiting; its acknowledgement is read later and discarded. False when
    // there is no conversation or the server has left it: the caller may connect again and
    // retry once. Also false, with the conversation kept, for data too large for one frame.
    bool poke(const QByteArray& item, const QByteArray& data, quint16 format = DdeFormatText);

    // Sends a request and waits, in a local event loop, for its answer at most timeoutMs.
    // The data block of the reply; nothing on NODATA, time-out or a closed conversation.
    // Runs other events meanwhile, so the program itself never calls it.
    std::optional<QByteArray> request(const QByteArray& item, int timeoutMs,
                                      quint16 format = DdeFormatText);

  private:
    bool open(int fd, const QByteArray& topic);
    void handleFrame(const DdeFrame& frame);

    DdeChannel* m_channel = nullptr;
    // Requests sent and answers seen, so that a late answer to a request that timed out is
    // never taken for the answer to a later one.
    quint64 m_requestsSent = 0;
    quint64 m_answersSeen = 0;
    std::optional<QByteArray> m_lastAnswer;
};
