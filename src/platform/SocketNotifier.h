#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

class SocketPool;

// Tells when a socket can be read or written, as QSocketNotifier does, in one of two ways. An
// Own notifier has its own entry in the event loop's poll set: the game relay's sockets, whose
// datagrams must reach their handler with the least work. A Shared one is watched with all the
// other shared ones through one epoll set (SocketPool): listeners, team links and IPC channels,
// which wake the program seldom and would otherwise each add to the cost of every wake-up,
// that is of every relayed datagram. Both are level-triggered and start enabled, like
// QSocketNotifier; a shared writer is also told of a hang-up or error. Main thread only.
class SocketNotifier : public QObject {
    Q_OBJECT
  public:
    enum class Watch { Own, Shared };

    SocketNotifier(int fd, QSocketNotifier::Type type, Watch watch, QObject* parent = nullptr);
    ~SocketNotifier() override;

    int socket() const { return m_fd; }
    QSocketNotifier::Type type() const { return m_type; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

  signals:
    void activated();

  private:
    // The pool could not take the socket: it gets an entry of its own after all.
    void watchAlone();

    int m_fd;
    QSocketNotifier::Type m_type;
    bool m_enabled = true;
    QSocketNotifier* m_own = nullptr;
    QPointer<SocketPool> m_pool;
};
