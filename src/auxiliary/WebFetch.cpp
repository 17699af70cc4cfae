/*
 * Runs one GET request to completion on the calling thread: a Request starts the transfer and owns
 * the manager, reply and local event loop, and Get or Touch then spins that loop until the reply
 * finishes, its headers arrive, or it is aborted. A 50 ms timer running inside the loop aborts the
 * reply once the thread is asked to stop.
 */
#include "auxiliary/WebFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace webfetch {

namespace {

// How often a request looks whether its thread was asked to stop.
constexpr int kInterruptionPollMs = 50;

// Members are destroyed in reverse order, so the reply goes before the manager that made it; the
// loop and the timer exist only for the length of one call.
struct Request {
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply;
    QEventLoop loop;
    QTimer interruption;

    explicit Request(const QString& url) {
        manager.setTransferTimeout(kTransferTimeoutMs);
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Vexbridge/") + QStringLiteral(VX_VERSION));
        reply.reset(manager.get(request));
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The program is closing: the request ends as a failed one.
        interruption.setInterval(kInterruptionPollMs);
        // The timer fires only while loop.exec() runs, so interruption is noticed only during the
        // wait.
        QObject::connect(&interruption, &QTimer::timeout, &loop, [this] {
            if (QThread::currentThread()->isInterruptionRequested())
                reply->abort();
        });
        interruption.start();
    }
};

} // namespace

// The size is checked twice: once while the body arrives, to stop early, and once on the complete
// body.
std::optional<QByteArray> Get(const QString& url, qsizetype maxBytes) {
    Request request(url);
    QNetworkReply* reply = request.reply.get();
    bool tooLong = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &request.loop,
                     [&](qint64 received, qint64) {
                         if (received > maxBytes && !tooLong) {
                             tooLong = true;
                             reply->abort();
                         }
                     });
    // A reply that has already finished would never signal the loop again, and exec() would never
    // return.
    if (reply->isRunning())
        request.loop.exec();
    if (tooLong || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    QByteArray body = reply->readAll();
    // Progress reports need not come for every byte, so a body over the limit can still arrive
    // whole.
    if (body.size() > maxBytes)
        return std::nullopt;
    return body;
}

// The loop quits on the first headers or, through Request, when the reply finishes; aborting then
// drops whatever body follows.
void Touch(const QString& url) {
    Request request(url);
    QNetworkReply* reply = request.reply.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &request.loop, &QEventLoop::quit);
    if (reply->isRunning())
        request.loop.exec();
    reply->abort();
}

} // namespace webfetch
