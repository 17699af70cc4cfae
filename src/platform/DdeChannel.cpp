#include "platform/DdeChannel.h"

#include "platform/SocketNotifier.h"

#include <QElapsedTimer>
#include <QPointer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One call reads and serves frames for about this long at most: the game relay shares this thread,
// and a peer that never stops writing must not hold it. Bytes are taken in small bites, so that
// what was read when the time is up (and must be served before returning) stays small too; the rest
// waits in the socket, whose notifier calls again at the event loop's next turn.
constexpr qint64 TurnNs = 250'000;
constexpr size_t ReadChunkSize = 512;

} // namespace

DdeChannel::DdeChannel(int fd, QObject* parent)
    : QObject(parent), m_fd(fd),
      m_readNotifier(
          new SocketNotifier(fd, QSocketNotifier::Read, SocketNotifier::Watch::Shared, this)),
      m_writeNotifier(
          new SocketNotifier(fd, QSocketNotifier::Write, SocketNotifier::Watch::Shared, this)) {
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &SocketNotifier::activated, this, &DdeChannel::readAvailable);
    connect(m_writeNotifier, &SocketNotifier::activated, this, &DdeChannel::writePending);
}

DdeChannel::~DdeChannel() {
    close();
}

void DdeChannel::close() {
    if (m_fd < 0)
        return;
    // The notifiers stay (one of them may be the sender of the running slot), disabled for good.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

void DdeChannel::fail() {
    if (m_fd < 0)
        return;
    close();
    emit closed();
}

bool DdeChannel::send(const DdeFrame& frame) {
    if (m_fd < 0 || m_writeFailed)
        return false;
    const QByteArray bytes = frame.encode();
    if (bytes.isEmpty())
        return false;
    if (m_pending.size() + bytes.size() > MaxQueuedBytes) {
        fail();
        return false;
    }
    m_pending.append(bytes);
    writePending();
    return m_fd >= 0;
}

void DdeChannel::writePending() {
    while (m_fd >= 0 && !m_pending.isEmpty()) {
        const ssize_t sent = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_pending.remove(0, sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The peer has closed (EPIPE) but what it sent before may still wait unread: the read
        // side ends the channel once that is delivered.
        m_writeFailed = true;
        m_pending.clear();
        m_writeNotifier->setEnabled(false);
        return;
    }
    if (m_fd >= 0)
        m_writeNotifier->setEnabled(!m_pending.isEmpty());
}

void DdeChannel::readAvailable() {
    // A frame's handler may run a nested event loop; frames keep their order meanwhile.
    if (m_fd < 0 || m_delivering)
        return;
    QElapsedTimer turn;
    turn.start();
    char chunk[ReadChunkSize];
    while (turn.nsecsElapsed() < TurnNs) {
        const ssize_t got = ::recv(m_fd, chunk, ReadChunkSize, MSG_DONTWAIT);
        if (got > 0) {
            m_reader.feed(QByteArrayView(chunk, got));
            if (!deliverFrames())
                return;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        fail();
        return;
    }
}

bool DdeChannel::deliverFrames() {
    const QPointer<DdeChannel> self(this);
    m_delivering = true;
    m_readNotifier->setEnabled(false);
    DdeFrame frame;
    DdeFrameReader::Result result = DdeFrameReader::Result::NeedMore;
    while (m_fd >= 0 && (result = m_reader.next(frame)) == DdeFrameReader::Result::Frame) {
        emit frameReceived(frame);
        if (!self)
            return false;
    }
    m_delivering = false;
    if (m_fd < 0)
        return false;
    if (result == DdeFrameReader::Result::Failed) {
        fail();
        return false;
    }
    m_readNotifier->setEnabled(true);
    return true;
}
