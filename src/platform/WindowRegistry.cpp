#include "platform/WindowRegistry.h"

#include "platform/DdeFolder.h"

#include <QSocketNotifier>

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
    m_notifier = new QSocketNotifier(listener.fd, QSocketNotifier::Read);
    // A look-up only needs its connect to succeed; closing at once keeps the queue empty.
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [fd = listener.fd] {
        for (int client = DdeSocket::accept(fd); client >= 0; client = DdeSocket::accept(fd))
            DdeSocket::closeFd(client);
    });
    return true;
}

void WindowRegistry::clear() {
    if (m_listener.fd < 0)
        return;
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    DdeSocket::remove(m_path, m_listener.file);
    DdeSocket::closeFd(m_listener.fd);
    m_listener = {};
    m_path.clear();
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
