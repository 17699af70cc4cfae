/*
 * Wraps a non-blocking IPv4 socket in a read and a write notifier and turns their activations into
 * the virtual OnAccept, OnReceive, OnConnect and OnClose calls. Create or Accept hands a
 * descriptor to adopt, which builds the notifiers. Listen, Connect and SetReading then decide when
 * the read notifier fires. The write notifier is armed while a connect is under way or m_pending
 * holds bytes the kernel refused. Close can be called any number of times; CloseGracefully drains
 * m_pending first, then finishClosing closes the socket and deletes the object.
 */
#include "platform/AsyncSocket.h"

#include "platform/AcceptBackoff.h"
#include "platform/SocketNotifier.h"
#include "platform/WinsockErrors.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A stream peer that never reads must not make us hold its messages forever.
constexpr qsizetype kMaxPending = 4 * 1024 * 1024;
// What a closing socket reads and throws away at most, so that the close is not a reset.
constexpr qsizetype kMaxDiscard = 64 * 1024;

// A null address becomes INADDR_ANY, so Create binds on every interface. Connect rejects a null
// address before it gets here.
sockaddr_in toSockaddr(const QHostAddress& addr, quint16 port) {
    return Ipv4Endpoint{addr.isNull() ? quint32(INADDR_ANY) : addr.toIPv4Address(), port}
        .ToSockaddr();
}

QHostAddress fromSockaddr(const sockaddr_in& sa) {
    return QHostAddress(ntohl(sa.sin_addr.s_addr));
}

} // namespace

AsyncSocket::AsyncSocket(QObject* parent) : QObject(parent) {}

AsyncSocket::~AsyncSocket() {
    // The owner went while a graceful close was under way (the program is ending): what is
    // still queued gets the rest of its time, then the socket closes.
    if (m_closingGracefully)
        flushBefore(m_closeDeadline);
    Close();
}

// Returns the stored WinSock code so that callers can write "return fail(errno)".
int AsyncSocket::fail(int err) {
    m_lastError = winsock::FromErrno(err);
    return m_lastError;
}

int AsyncSocket::Create(Type type, quint16 port, const QHostAddress& bindAddr) {
    // Any earlier descriptor is closed first, so calling Create again on the same object does not
    // leak one.
    Close();
    int fd = ::socket(
        AF_INET, (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
        0);
    if (fd < 0)
        return fail(errno);
    if (type == Type::Stream) {
        // Lets a listen port be reused right after the previous socket closed, as on Windows;
        // a port that another live listener holds still fails.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in sa = toSockaddr(bindAddr, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        // errno is saved before close(), which may overwrite it.
        int err = errno;
        ::close(fd);
        return fail(err);
    }
    // A datagram socket reads at once. A stream waits until Listen or a completed Connect enables
    // reading.
    adopt(fd, type, type == Type::Datagram);
    return 0;
}

void AsyncSocket::adopt(int fd, Type type, bool readable) {
    m_fd = fd;
    m_type = type;
    m_lastError = 0;
    // Datagrams are the game relay's: they keep their own place in the event loop.
    const auto watch =
        type == Type::Datagram ? SocketNotifier::Watch::Own : SocketNotifier::Watch::Shared;
    m_readNotifier = new SocketNotifier(fd, QSocketNotifier::Read, watch, this);
    m_readNotifier->setEnabled(readable);
    connect(m_readNotifier, &SocketNotifier::activated, this, &AsyncSocket::onReadable);
    m_writeNotifier = new SocketNotifier(fd, QSocketNotifier::Write, watch, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &SocketNotifier::activated, this, &AsyncSocket::onWritable);
}

int AsyncSocket::Listen(int backlog) {
    if (m_fd < 0)
        return fail(EBADF);
    if (::listen(m_fd, backlog) < 0)
        return fail(errno);
    m_listening = true;
    m_readNotifier->setEnabled(true);
    return 0;
}

int AsyncSocket::Accept(AsyncSocket& into) {
    if (m_fd < 0)
        return fail(EBADF);
    // The check runs before accept4, so a peer never takes the last kReserve descriptors. The rest
    // is reported as EMFILE, converted to its WinSock code.
    if (acceptbackoff::DescriptorsRunningOut()) {
        RestAccepting(acceptbackoff::kPauseMs);
        return fail(EMFILE);
    }
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (acceptbackoff::IsShortage(err))
            RestAccepting(acceptbackoff::kPauseMs);
        return fail(err);
    }
    // Any descriptor the target object already had is closed before the accepted one replaces it.
    into.Close();
    into.adopt(fd, Type::Stream, true);
    return 0;
}

int AsyncSocket::Connect(const QHostAddress& addr, quint16 port) {
    if (m_fd < 0)
        return fail(EBADF);
    // A null address would mean "any address", which the kernel takes for this machine.
    if (addr.protocol() != QAbstractSocket::IPv4Protocol) {
        if (m_type == Type::Datagram) {
            // The socket forgets its earlier peer, so nothing goes there either.
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            ::connect(m_fd, &unspecified, sizeof unspecified);
        }
        return fail(EADDRNOTAVAIL);
    }
    sockaddr_in sa = toSockaddr(addr, port);
    int rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // A datagram connect only fixes the peer, so its result is final at once.
    if (m_type == Type::Datagram)
        return rc < 0 ? fail(errno) : 0;
    int result = rc < 0 ? errno : 0;
    // EINPROGRESS means the handshake continues; onWritable reads its outcome once the socket
    // becomes writable.
    if (result == EINPROGRESS) {
        m_connecting = true;
        armWrite(true);
        return 0;
    }
    // Completed (or failed) at once: still report it from the event loop, as callers expect.
    int code = winsock::FromErrno(result);
    // Reading starts only on success. A failed connect leaves the read notifier off.
    if (code == 0)
        m_readNotifier->setEnabled(true);
    QMetaObject::invokeMethod(
        this, [this, code] { OnConnect(code); }, Qt::QueuedConnection);
    return 0;
}

int AsyncSocket::SetOption(int level, int option, int value) {
    if (::setsockopt(m_fd, level, option, &value, sizeof value) < 0)
        return fail(errno);
    return 0;
}

// A datagram goes out in one send call, and a failure returns -1. A stream never reports a short
// write. Whatever the kernel refuses joins m_pending, and the full length is returned.
qint64 AsyncSocket::Send(QByteArrayView data) {
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    if (m_type == Type::Datagram) {
        ssize_t n = ::send(m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
        if (n < 0)
            fail(errno);
        return n;
    }
    // While a connect is pending or bytes are already queued, new data must queue behind them, or
    // the bytes would go out of order.
    if (m_connecting || !m_pending.isEmpty()) {
        // For example, with 4 MiB minus one byte queued, two more bytes fail with ENOBUFS and
        // nothing is appended, so no message is queued in part.
        if (m_pending.size() + data.size() > kMaxPending) {
            fail(ENOBUFS);
            return -1;
        }
        m_pending.append(data.data(), data.size());
        armWrite(true);
        return data.size();
    }
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
            return -1;
        }
        n = 0;
    }
    // For example, a 10-byte send the kernel takes 4 of queues the remaining 6, arms the write
    // notifier and returns 10.
    if (n < data.size()) {
        m_pending.append(data.data() + n, data.size() - n);
        armWrite(true);
    }
    return data.size();
}

qint64 AsyncSocket::SendTo(QByteArrayView data, Ipv4Endpoint to) {
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    sockaddr_in sa = to.ToSockaddr();
    ssize_t n = ::sendto(m_fd, data.data(), size_t(data.size()), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0)
        fail(errno);
    return n;
}

qint64 AsyncSocket::Receive(char* buffer, qint64 maxLen, qint64* fullLength) {
    return ReceiveFrom(buffer, maxLen, nullptr, fullLength);
}

qint64 AsyncSocket::ReceiveFrom(char* buffer, qint64 maxLen, Ipv4Endpoint* from,
                                qint64* fullLength) {
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC makes a datagram report its real size, so an oversized one is seen, not cut.
    int flags = m_type == Type::Datagram ? MSG_TRUNC : 0;
    ssize_t n =
        ::recvfrom(m_fd, buffer, size_t(maxLen), flags, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        fail(errno);
        return -1;
    }
    if (from)
        *from = Ipv4Endpoint::From(sa);
    if (fullLength)
        *fullLength = n;
    // For example, a 2000-byte datagram read with maxLen 1500 yields *fullLength 2000 and a result
    // of 1500.
    return n > maxLen ? maxLen : n;
}

void AsyncSocket::SetReading(bool on) {
    // While listening or connecting, those states own the read notifier, and the call is ignored.
    if (m_readNotifier && !m_listening && !m_connecting)
        m_readNotifier->setEnabled(on);
}

// Queued bytes are dropped. CloseGracefully is the way to keep them.
void AsyncSocket::Close() {
    if (m_fd < 0)
        return;
    // The notifiers may be the very objects whose signal is running now: retire them later.
    for (SocketNotifier* n : {m_readNotifier, m_writeNotifier}) {
        n->setEnabled(false);
        n->disconnect(this);
        n->deleteLater();
    }
    m_readNotifier = m_writeNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_listening = m_connecting = false;
    m_pending.clear();
}

void AsyncSocket::RestAccepting(int ms) {
    SocketNotifier* notifier = m_readNotifier;
    // An already disabled notifier means a rest is running or reading is off, so no second timer
    // is started.
    if (!notifier || !m_listening || !notifier->isEnabled())
        return;
    notifier->setEnabled(false);
    QTimer::singleShot(ms, this, [this, notifier] {
        // The timer re-enables reading only if the same notifier still belongs to a listening
        // socket. A Close or a new Create in the meantime is not undone.
        if (m_readNotifier == notifier && m_listening)
            notifier->setEnabled(true);
    });
}

void AsyncSocket::CloseGracefully(int maxWaitMs) {
    // Reading stops first, so no OnReceive or OnClose reaches an owner that has let go.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_fd < 0 || m_type != Type::Stream || m_connecting || m_pending.isEmpty()) {
        finishClosing();
        return;
    }
    m_closingGracefully = true;
    m_closeDeadline = QDeadlineTimer(maxWaitMs);
    armWrite(true);
    // The timer is bound to this object, so it stops firing once the object has been deleted.
    QTimer::singleShot(maxWaitMs, this, [this] { finishClosing(); });
}

// Unread input at close() makes the kernel reset the connection, and a reset may cost the peer
// the last message it has not read yet.
void AsyncSocket::discardInput() {
    // At most about kMaxDiscard bytes are read, so a peer that keeps sending cannot hold the close
    // open.
    char buffer[4096];
    for (qsizetype total = 0; total < kMaxDiscard;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return;
        total += n;
    }
}

// Input is discarded only on a connected stream. The object deletes itself afterwards, so it must
// have been created with new.
void AsyncSocket::finishClosing() {
    if (m_fd >= 0 && m_type == Type::Stream && !m_listening && !m_connecting)
        discardInput();
    m_closingGracefully = false;
    Close();
    deleteLater();
}

// Blocks the thread, polling for writability with the time that is left. A timeout or a poll error
// ends the loop with bytes still queued.
void AsyncSocket::flushBefore(const QDeadlineTimer& deadline) {
    while (m_fd >= 0 && !m_pending.isEmpty() && !deadline.hasExpired()) {
        pollfd writable{m_fd, POLLOUT, 0};
        if (::poll(&writable, 1, int(deadline.remainingTime())) <= 0)
            return;
        const ssize_t n =
            ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (n > 0)
            m_pending.remove(0, n);
    }
}

// Returns 0 without a socket. After a bind to port 0, it gives the port the kernel chose.
quint16 AsyncSocket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return 0;
    return ntohs(sa.sin_port);
}

QHostAddress AsyncSocket::PeerAddress() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0)
        return {};
    return fromSockaddr(sa);
}

void AsyncSocket::armWrite(bool on) {
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(on);
}

void AsyncSocket::onReadable() {
    if (m_listening) {
        OnAccept(0);
        return;
    }
    if (m_type == Type::Datagram) {
        OnReceive(0);
        return;
    }
    // A stream tells a closed or reset peer apart from data by peeking.
    char byte;
    // A peek of one byte tells the cases apart: data (more than 0), an orderly shutdown (0), or an
    // error (less than 0). The byte stays in the socket for OnReceive.
    ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        OnReceive(0);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    int code = n == 0 ? 0 : winsock::FromErrno(errno);
    // A socket at end of stream stays readable, so both notifiers are turned off, or OnClose would
    // fire again and again.
    m_readNotifier->setEnabled(false);
    armWrite(false);
    OnClose(code);
}

void AsyncSocket::onWritable() {
    if (m_connecting) {
        m_connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        int code = winsock::FromErrno(err);
        if (code != 0) {
            armWrite(false);
            // Bytes queued while connecting are dropped with a failed connect.
            m_pending.clear();
            OnConnect(code);
            return;
        }
        m_readNotifier->setEnabled(true);
        if (m_pending.isEmpty())
            armWrite(false);
        OnConnect(0);
        return;
    }
    // The loop sends until the queue is empty or the kernel would block. A partial send removes
    // only what went out.
    while (!m_pending.isEmpty()) {
        ssize_t n = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // During a graceful close, a send error ends the close quietly instead of reporting
            // OnClose to an owner that expects no events.
            if (m_closingGracefully) {
                finishClosing();
                return;
            }
            int code = winsock::FromErrno(errno);
            m_pending.clear();
            armWrite(false);
            m_readNotifier->setEnabled(false);
            OnClose(code);
            return;
        }
        m_pending.remove(0, n);
    }
    armWrite(false);
    if (m_closingGracefully)
        finishClosing();
}

// The default handlers ignore their events; subclasses override the ones they need.
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnConnect(int) {}
void AsyncSocket::OnClose(int) {}
