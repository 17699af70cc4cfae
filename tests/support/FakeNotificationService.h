/*
 * Answers GetCapabilities with the list given at construction and records each Notify call. Each
 * Notify is answered with an id of 100 plus the number recorded so far, so the first gets 101.
 * start connects under its own connection name, registers the object and then the service, and
 * reports failure if any step fails. stop undoes this, and a test reads the records through
 * received and capabilityQuestions.
 */
#pragma once

// A freedesktop notification service on the session bus (a private one: the tests that use it
// run under dbus-run-session), on a bus connection of its own, so that the program's calls travel
// through the real bus daemon. It records every notification and answers as a desktop does.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class FakeNotificationService : public QDBusVirtualObject {
  public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    explicit FakeNotificationService(const QStringList& capabilities)
        : m_capabilities(capabilities) {}
    ~FakeNotificationService() override { stop(); }

    bool start() {
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
        return m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this) &&
               m_bus.registerService(kService);
    }
    // Resetting m_bus leaves it disconnected, so a later stop, such as the destructor's after an
    // explicit one, returns at once.
    void stop() {
        if (!m_bus.isConnected())
            return;
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(kConnection);
        m_bus = QDBusConnection(QString());
    }

    QList<Notification> received() const {
        QMutexLocker lock(&m_lock);
        return m_received;
    }
    int capabilityQuestions() const {
        QMutexLocker lock(&m_lock);
        return m_capabilityQuestions;
    }

    QString introspect(const QString&) const override { return {}; }
    // Calls to other interfaces are declined with false. The lock guards the records against the
    // readers, which may run on another thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kService)
            return false;
        QMutexLocker lock(&m_lock);
        if (message.member() == QLatin1String("GetCapabilities")) {
            ++m_capabilityQuestions;
            return connection.send(message.createReply(QVariant(m_capabilities)));
        }
        const QVariantList args = message.arguments();
        // A Notify with any other signature is declined. The actions list and the timeout are
        // checked through the signature but not recorded.
        if (message.member() != QLatin1String("Notify") || message.signature() != "susssasa{sv}i")
            return false;
        Notification shown;
        shown.appName = args[0].toString();
        shown.replacesId = args[1].toUInt();
        shown.icon = args[2].toString();
        shown.summary = args[3].toString();
        shown.body = args[4].toString();
        shown.hints = qdbus_cast<QVariantMap>(args[6]);
        m_received.append(shown);
        return connection.send(message.createReply(QVariant(uint(100 + m_received.size()))));
    }

  private:
    static constexpr const char* kConnection = "fake-notification-service";
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    QStringList m_capabilities;
    // Built from an empty name, this connection is not connected until start replaces it.
    QDBusConnection m_bus{QString()};
    mutable QMutex m_lock;
    QList<Notification> m_received;
    int m_capabilityQuestions = 0;
};
