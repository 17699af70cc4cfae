#pragma once

#include "platform/DdeFrame.h"
#include "platform/DdeFrameReader.h"

#include <QByteArray>
#include <QObject>

class SocketNotifier;

// One connected socket of the local DDE counterpart, carrying frames both ways on the main
// thread: frames are delivered as they arrive, and writes never wait (what the socket does not
// take at once is kept and written as it drains). A peer that sends faster than its frames are
// served is read in small bites for a quarter of a millisecond at a time; the rest waits in the
// socket, so the event loop serves everything else in between, the game relay first of all.
class DdeChannel : public QObject {
    Q_OBJECT
  public:
    // Most bytes kept for a peer that does not read; beyond it the peer counts as gone.
    static constexpr qsizetype MaxQueuedBytes = 1 << 20;

    // Takes over fd, a connected non-blocking Unix stream socket.
    explicit DdeChannel(int fd, QObject* parent = nullptr);
    ~DdeChannel() override;

    // False once the channel is closed or the peer no longer takes what is written to it.
    bool isOpen() const { return m_fd >= 0 && !m_writeFailed; }
    // Queues one frame for writing. False when the channel is closed or closes now (more than
    // MaxQueuedBytes wait unread), when the peer no longer takes writes, and when the frame does
    // not fit the wire form (the channel then stays open). A peer that closed after sending is
    // still read to its end: every frame it sent before the close is delivered, and closed()
    // follows.
    bool send(const DdeFrame& frame);
    // Reads what has arrived, without waiting, and delivers its frames, for about a quarter of a
    // millisecond at most (the socket's notifier calls again for the rest); this is also how a
    // peer's close is noticed before the event loop runs.
    void readAvailable();
    // Closes the socket; closed() is not emitted for this.
    void close();

  signals:
    void frameReceived(const DdeFrame& frame);
    // The peer closed, the socket failed, or the peer sent bytes that are not frames.
    void closed();

  private:
    void writePending();
    bool deliverFrames();
    void fail();

    int m_fd = -1;
    SocketNotifier* m_readNotifier = nullptr;
    SocketNotifier* m_writeNotifier = nullptr;
    DdeFrameReader m_reader;
    QByteArray m_pending;
    bool m_delivering = false;
    bool m_writeFailed = false;
};
