#include "platform/WindowRegistry.h"

#include "platform/AcceptBackoff.h"
#include "platform/DdeFolder.h"
#include "platform/SocketNotifier.h"

#include <QTimer>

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
    // A look-up only needs its connect to succeed; closing at once keeps the queue empty.
    SocketNotifier* notifier = m_notifier;
    QObject::connect(notifier, &SocketNotifier::activated, notifier, [fd = listener.fd, notifier] {
        for (int client = DdeSocket::accept(fd); client >= 0; client = DdeSocket::accept(fd))
            DdeSocket::closeFd(client);
        if (!acceptbackoff::IsShortage(errno))
            return;
        notifier->setEnabled(false);
        QTimer::singleShot(acceptbackoff::kPauseMs, notifier,
                           [notifier] { notifier->setEnabled(true); });
    });
    return true;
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

bool WindowRegistry::exists(const QString& windowClass, const QString& title) {
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty())
        return false;
    const QByteArray path = folder + '/' + DdeFolder::windowFileName(windowClass, title);
    const DdeSocket::ConnectResult result = DdeSocket::probe(path);
    return result == DdeSocket::ConnectResult::Connected ||
           result == DdeSocket::ConnectResult::Busy;
}
