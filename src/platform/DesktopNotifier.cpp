#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The installed icon and desktop entry.
const QString kIconName = QStringLiteral("vexbridge");
const QString kAppName = QStringLiteral("Vexbridge");
// The service's own time-out.
constexpr int kDefaultExpiry = -1;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// A service that reads markup in the body would take a teammate's "<b>" for its own.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::SessionBusGiven() {
    // Without an address the bus library would try to start a bus of its own (autolaunch), a
    // program run and waited for; the session's standard socket is the only other place looked.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists();
}

void DesktopNotifier::askCapabilities() {
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                m_asking = false;
                const QDBusPendingReply<QStringList> reply = *finished;
                std::optional<Waiting> waiting;
                waiting.swap(m_waiting);
                // No service: the line waiting goes unshown, and the next one asks again.
                if (!reply.isValid())
                    return;
                m_markup = reply.value().contains(QStringLiteral("body-markup")) ? Markup::Read
                                                                                 : Markup::NotRead;
                if (waiting)
                    send(waiting->summary, waiting->body);
            });
}

void DesktopNotifier::Notify(const QString& summary, const QString& body) {
    if (!SessionBusGiven() || !QDBusConnection::sessionBus().isConnected())
        return;
    if (m_markup != Markup::Unknown) {
        send(summary, body);
        return;
    }
    // Only the newest line waits: it would replace the others' bubble anyway.
    m_waiting = Waiting{summary, body};
    if (!m_asking)
        askCapabilities();
}

void DesktopNotifier::send(const QString& summary, const QString& body) {
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), kIconName);
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QDBusMessage notify = call(QStringLiteral("Notify"));
    notify << kAppName << m_shownId << kIconName << summary
           << (m_markup == Markup::Read ? escaped(body) : body) << QStringList() << hints
           << kDefaultExpiry;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isValid()) {
                    m_shownId = reply.value();
                    return;
                }
                // The service went away: the next notification asks the one that comes after it.
                m_markup = Markup::Unknown;
                m_shownId = 0;
            });
}
