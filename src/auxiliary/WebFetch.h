#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One web request made on the calling thread with a network manager and event loop of its
// own, for the worker threads: the main thread never waits for the network. A request on a
// thread asked to stop (QThread::requestInterruption) ends soon as a failed one.
namespace webfetch {

// Stops a transfer that has been silent this long.
inline constexpr int kTransferTimeoutMs = 10000;

// The body of url, or nothing when the request fails (no network, name not found, an HTTP
// error status, a time-out) or the body is longer than maxBytes.
std::optional<QByteArray> Get(const QString& url, qsizetype maxBytes);

// Requests url and leaves as soon as the answer begins (or the request fails), reading
// nothing of it.
void Touch(const QString& url);

} // namespace webfetch
