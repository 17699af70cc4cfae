#include "platform/SocketNotifier.h"

#include "platform/SocketPool.h"

SocketNotifier::SocketNotifier(int fd, QSocketNotifier::Type type, Watch watch, QObject* parent)
    : QObject(parent), m_fd(fd), m_type(type) {
    if (watch == Watch::Shared)
        m_pool = SocketPool::instance();
    if (!m_pool || !m_pool->attach(this))
        watchAlone();
}

SocketNotifier::~SocketNotifier() {
    if (m_pool)
        m_pool->detach(this);
}

void SocketNotifier::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_own)
        m_own->setEnabled(enabled);
    else if (m_pool && !m_pool->update(m_fd))
        watchAlone();
}

void SocketNotifier::watchAlone() {
    if (m_pool) {
        m_pool->detach(this);
        m_pool = nullptr;
    }
    m_own = new QSocketNotifier(m_fd, m_type, this);
    m_own->setEnabled(m_enabled);
    connect(m_own, &QSocketNotifier::activated, this, &SocketNotifier::activated);
}
