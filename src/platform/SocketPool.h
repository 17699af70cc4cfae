#pragma once

#include <QHash>
#include <QObject>

class QSocketNotifier;
class SocketNotifier;

// The main thread's shared sockets, watched through one epoll set whose descriptor is the only
// one the event loop polls for them. Each socket is in the set while one of its notifiers is
// enabled, and leaves it before it is closed (its notifiers are disabled or gone first), so
// that no closed socket stays in the set.
class SocketPool : public QObject {
    Q_OBJECT
  public:
    // Made with the first shared notifier, and ended with the application object. Null off the
    // main thread or when the kernel gives no epoll set.
    static SocketPool* instance();

    // The notifier takes over its socket's read or write side; false when the kernel refuses
    // the socket (the notifier then watches it alone).
    bool attach(SocketNotifier* notifier);
    void detach(SocketNotifier* notifier);
    // Brings the set up to date with the socket's enabled notifiers; false when the kernel
    // refuses the change.
    bool update(int fd);

  private:
    explicit SocketPool(int epollFd);
    ~SocketPool() override;
    void dispatch();

    struct Watch {
        SocketNotifier* read = nullptr;
        SocketNotifier* write = nullptr;
        quint32 events = 0; // as the set has them now; 0: not in the set
        quint32 serial = 0; // of the current membership, so a stale readiness is not delivered
    };

    int m_epoll;
    QSocketNotifier* m_notifier;
    QHash<int, Watch> m_watches;
    quint32 m_serial = 0;
};
