/*
 * Watches a socket through the shared SocketPool, or through a private DirectNotifier when Own is
 * asked for, when there is no pool, or when the pool refuses the socket. Either way the result is
 * an emit of activated. m_enabled is the only enabled state: the pool reads it through isEnabled
 * when it updates, and the private notifier has it pushed to it.
 */
#include "platform/SocketNotifier.h"

#include "platform/SocketPool.h"

#include <QEvent>

namespace {

// QSocketNotifier answers an activation with two signals of its own, guarded by a weak pointer;
// this one tells its owner straight away, once per activation.
class DirectNotifier : public QSocketNotifier {
  public:
    DirectNotifier(int fd, Type type, SocketNotifier* owner)
        : QSocketNotifier(fd, type, owner), m_owner(owner) {}

  protected:
    bool event(QEvent* e) override {
        // Only readiness and close events become activated; every other event goes to the base
        // class.
        if (e->type() != QEvent::SockAct && e->type() != QEvent::SockClose)
            return QSocketNotifier::event(e);
        emit m_owner->activated();
        return true;
    }

  private:
    SocketNotifier* m_owner;
};

} // namespace

SocketNotifier::SocketNotifier(int fd, QSocketNotifier::Type type, Watch watch, QObject* parent)
    : QObject(parent), m_fd(fd), m_type(type) {
    if (watch == Watch::Shared)
        m_pool = SocketPool::instance();
    // m_pool stays null for Own, and instance() gives null off the main thread, so the socket is
    // then watched alone.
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
    // Stored before the pool update, because update reads the new state through isEnabled.
    m_enabled = enabled;
    if (m_own)
        m_own->setEnabled(enabled);
    else if (m_pool && !m_pool->update(m_fd))
        watchAlone();
}

void SocketNotifier::watchAlone() {
    if (m_pool) {
        // Detached first, so the pool drops this notifier's side of the socket.
        m_pool->detach(this);
        m_pool = nullptr;
    }
    m_own = new DirectNotifier(m_fd, m_type, this);
    // Starts in the state stored so far, which may already be disabled.
    m_own->setEnabled(m_enabled);
}
