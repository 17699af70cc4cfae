#include "platform/SocketPool.h"

#include "platform/SocketNotifier.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Readiness reported per call; what is left is reported on the next, as the set is
// level-triggered.
constexpr int kReadyPerCall = 32;

quint64 token(int fd, quint32 serial) {
    return quint64(serial) << 32 | quint32(fd);
}

} // namespace

SocketPool* SocketPool::instance() {
    static QPointer<SocketPool> pool;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    if (!pool) {
        const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (epollFd < 0)
            return nullptr;
        pool = new SocketPool(epollFd);
        pool->setParent(app);
    }
    return pool;
}

SocketPool::SocketPool(int epollFd)
    : m_epoll(epollFd), m_notifier(new QSocketNotifier(epollFd, QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, &SocketPool::dispatch);
}

SocketPool::~SocketPool() {
    delete m_notifier;
    ::close(m_epoll);
}

bool SocketPool::attach(SocketNotifier* notifier) {
    const int fd = notifier->socket();
    Watch& watch = m_watches[fd];
    SocketNotifier*& side = notifier->type() == QSocketNotifier::Write ? watch.write : watch.read;
    if (side && side != notifier && watch.events) {
        // The number belonged to a socket whose notifier still waits for its deletion, and that
        // socket may have been closed while watched, which took it out of the set unseen: the
        // new socket joins afresh.
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        watch.events = 0;
    }
    side = notifier;
    return update(fd);
}

void SocketPool::detach(SocketNotifier* notifier) {
    const auto found = m_watches.find(notifier->socket());
    if (found == m_watches.end())
        return;
    SocketNotifier*& side = notifier->type() == QSocketNotifier::Write ? found->write : found->read;
    if (side != notifier)
        return;
    side = nullptr;
    update(notifier->socket());
}

bool SocketPool::update(int fd) {
    const auto found = m_watches.find(fd);
    if (found == m_watches.end())
        return true;
    Watch& watch = *found;
    quint32 events = 0;
    if (watch.read && watch.read->isEnabled())
        events |= EPOLLIN;
    if (watch.write && watch.write->isEnabled())
        events |= EPOLLOUT;
    if (events == watch.events) {
        if (!watch.read && !watch.write)
            m_watches.erase(found);
        return true;
    }
    if (events == 0) {
        // Fails only for a socket closed while watched, which the kernel has dropped already.
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        watch.events = 0;
        if (!watch.read && !watch.write)
            m_watches.erase(found);
        return true;
    }
    epoll_event change{};
    change.events = events;
    quint32 serial = watch.events ? watch.serial : ++m_serial;
    change.data.u64 = token(fd, serial);
    int result = ::epoll_ctl(m_epoll, watch.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &change);
    if (result < 0 && watch.events && errno == ENOENT) {
        // Closed while watched, and the number since given to a new socket.
        serial = ++m_serial;
        change.data.u64 = token(fd, serial);
        result = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &change);
    }
    if (result < 0)
        return false;
    watch.events = events;
    watch.serial = serial;
    return true;
}

void SocketPool::dispatch() {
    epoll_event ready[kReadyPerCall];
    const int count = ::epoll_wait(m_epoll, ready, kReadyPerCall, 0);
    for (int i = 0; i < count; ++i) {
        const int fd = int(quint32(ready[i].data.u64));
        const quint32 serial = quint32(ready[i].data.u64 >> 32);
        for (const QSocketNotifier::Type type : {QSocketNotifier::Read, QSocketNotifier::Write}) {
            // Looked up again for each side: a notification may close or replace sockets, and a
            // socket that left the set since this readiness was taken is not told of it.
            const auto found = m_watches.constFind(fd);
            if (found == m_watches.cend() || found->serial != serial || !found->events)
                break;
            const bool reading = type == QSocketNotifier::Read;
            SocketNotifier* notifier = reading ? found->read : found->write;
            const quint32 wanted = (reading ? EPOLLIN : EPOLLOUT) | EPOLLHUP | EPOLLERR;
            if (notifier && notifier->isEnabled() && (ready[i].events & wanted))
                emit notifier->activated();
        }
    }
}
