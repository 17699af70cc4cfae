#pragma once

#include <QHostAddress>
#include <QString>

#include <functional>

class QObject;

// Name lookups run on Qt's lookup threads; the main thread, which carries the game relay, never
// waits on the name service.
namespace namelookup {

// A dotted IPv4 text is taken as it stands; anything else is looked up.
// done gets the first IPv4 address, or a null address when the lookup failed.
void LookupIPv4(const QString& name, QObject* context, std::function<void(QHostAddress)> done);

// The same, for callers that need the answer before they go on: waits in a local event loop,
// so sockets and timers keep being served meanwhile.
QHostAddress LookupIPv4Wait(const QString& name);

// Of several addresses, the first IPv4 one that is not loopback, else the first IPv4 one.
QHostAddress PreferNonLoopback(const QList<QHostAddress>& addresses);

} // namespace namelookup
