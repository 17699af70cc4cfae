/*
 * Resolves a host name to one IPv4 address. LookupIPv4 answers through done: a literal or an empty
 * name by a queued call on context, any other name through QHostInfo, filtered to its first IPv4
 * entry. LookupIPv4Wait runs that in a local event loop.
 */
#include "platform/NameLookup.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QPointer>

namespace namelookup {

namespace {

QHostAddress firstIPv4(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    return {};
}

} // namespace

QHostAddress PreferNonLoopback(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    }
    // With no non-loopback IPv4 entry a loopback one is still returned; with no IPv4 entry at all,
    // a null address.
    return firstIPv4(addresses);
}

void LookupIPv4(const QString& name, QObject* context, std::function<void(QHostAddress)> done) {
    QHostAddress literal;
    if (literal.setAddress(name) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        // The queued call keeps done from running before LookupIPv4 returns, just as with a real
        // lookup.
        QMetaObject::invokeMethod(
            context, [done, literal] { done(literal); }, Qt::QueuedConnection);
        return;
    }
    if (name.isEmpty()) {
        // An empty name is answered with a null address without asking the name service.
        QMetaObject::invokeMethod(
            context, [done] { done({}); }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(name, context,
                          [done](const QHostInfo& info) { done(firstIPv4(info.addresses())); });
}

QHostAddress LookupIPv4Wait(const QString& name) {
    QEventLoop loop;
    QHostAddress result;
    bool finished = false;
    LookupIPv4(name, &loop, [&](QHostAddress a) {
        result = a;
        finished = true;
        loop.quit();
    });
    // The check keeps exec from waiting on a quit that was already called before the loop started.
    if (!finished)
        loop.exec();
    return result;
}

} // namespace namelookup
