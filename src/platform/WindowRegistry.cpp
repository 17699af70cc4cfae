#include "platform/WindowRegistry.h"

#include "platform/AcceptBackoff.h"
#include "platform/DdeFolder.h"
#include "platform/SocketNotifier.h"

#include <QLocalSocket>
#include <QTimer>

#include <memory>
#include <sys/socket.h>

namespace {

// Pending messages at a time; a look-up or poster beyond them is closed at once.
constexpr qsizetype kMaxPendingMessages = 8;

} // namespace

WindowRegistry::WindowRegistry(const QString& windowClass) : m_windowClass(windowClass) {}

WindowRegistry::~WindowRegistry() {
    clear();
}

bool WindowRegistry::setTitle(const QString& title) {
    clear();
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty())
        return false;
    const QByteArray path = folder + '/' + DdeFolder::windowFileName(m_windowClass, title);
    const DdeSocket::Listener listener = DdeSocket::listen(path);
    if (listener.fd < 0)
        return false;
    m_path = path;
    m_listener = listener;
    m_notifier =
        new SocketNotifier(listener.fd, QSocketNotifier::Read, SocketNotifier::Watch::Shared);
    // A look-up only needs its connect to succeed; accepting at once keeps the queue empty.
    SocketNotifier* notifier = m_notifier;
    QObject::connect(
        notifier, &SocketNotifier::activated, notifier, [this, fd = listener.fd, notifier] {
            for (int client = DdeSocket::accept(fd); client >= 0; client = DdeSocket::accept(fd))
                readMessage(client);
            if (!acceptbackoff::IsShortage(errno))
                return;
            notifier->setEnabled(false);
            QTimer::singleShot(acceptbackoff::kPauseMs, notifier,
                               [notifier] { notifier->setEnabled(true); });
        });
    return true;
}

void WindowRegistry::setReceiver(Receiver receiver) {
    m_receiver = std::move(receiver);
}

void WindowRegistry::readMessage(int fd) {
    if (!m_receiver || m_notifier->findChildren<QLocalSocket*>().size() >= kMaxPendingMessages) {
        DdeSocket::closeFd(fd);
        return;
    }
    auto* socket = new QLocalSocket(m_notifier);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadOnly)) {
        delete socket;
        DdeSocket::closeFd(fd);
        return;
    }
    struct Pending {
        QByteArray message;
        bool spoiled = false;
    };
    auto pending = std::make_shared<Pending>();
    auto take = [socket, pending] {
        pending->message += socket->readAll();
        if (pending->message.size() > kMaxMessage)
            pending->spoiled = true;
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, pending, take] {
        take();
        if (pending->spoiled)
            socket->abort();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket, pending, take] {
        socket->deleteLater();
        // An aborted socket is closed already, and what it held is not wanted.
        if (pending->spoiled)
            return;
        take();
        if (pending->spoiled || pending->message.isEmpty())
            return;
        // Not from inside the socket's own signal: what the receiver does may clear the marker.
        QTimer::singleShot(0, m_notifier,
                           [this, message = pending->message] { m_receiver(message); });
    });
    // A poster that neither finishes nor leaves holds no place for long.
    QTimer::singleShot(kMessageTimeoutMs, socket, [socket, pending] {
        pending->spoiled = true;
        socket->abort();
        socket->deleteLater();
    });
}

void WindowRegistry::clear() {
    if (m_listener.fd < 0)
        return;
    // Deleted at once, so that no pause started by its accepts can enable it again; it is never
    // cleared from inside its own notification.
    delete m_notifier;
    m_notifier = nullptr;
    DdeSocket::remove(m_path, m_listener.file);
    DdeSocket::closeFd(m_listener.fd);
    m_listener = {};
    m_path.clear();
}

qint64 WindowRegistry::ownerPid(const QString& windowClass, const QString& title) {
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty())
        return 0;
    const QByteArray path = folder + '/' + DdeFolder::windowFileName(windowClass, title);
    int fd = -1;
    if (DdeSocket::connectTo(path, fd) != DdeSocket::ConnectResult::Connected)
        return 0;
    const qint64 pid = DdeSocket::listenerPid(fd);
    DdeSocket::closeFd(fd);
    return pid;
}

bool WindowRegistry::post(const QString& windowClass, const QString& title,
                          const QByteArray& message) {
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty() || message.size() > kMaxMessage)
        return false;
    const QByteArray path = folder + '/' + DdeFolder::windowFileName(windowClass, title);
    int fd = -1;
    if (DdeSocket::connectTo(path, fd) != DdeSocket::ConnectResult::Connected)
        return false;
    // A fresh local stream socket takes a message this short whole, so nothing waits.
    const bool sent =
        DdeSocket::listenerPid(fd) != 0 &&
        ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) == message.size();
    DdeSocket::closeFd(fd);
    return sent;
}

bool WindowRegistry::exists(const QString& windowClass, const QString& title) {
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty())
        return false;
    const QByteArray path = folder + '/' + DdeFolder::windowFileName(windowClass, title);
    const DdeSocket::ConnectResult result = DdeSocket::probe(path);
    return result == DdeSocket::ConnectResult::Connected ||
           result == DdeSocket::ConnectResult::Busy;
}
