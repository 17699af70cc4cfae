/*
 * Drives one client conversation over a DdeChannel. connect() and connectToProcess() find a socket
 * path through DdeFolder, connect to it with DdeSocket and hand the descriptor to open(), which
 * creates the channel and sends CONNECT. Incoming frames reach handleFrame(), which counts DATA
 * and NODATA answers against the requests sent and keeps the latest one. request() sends a
 * REQUEST, then runs a local event loop until the answer count reaches its own number, the timer
 * fires, or the channel closes or is destroyed. Each public entry point first calls disconnect()
 * or checks isConnected().
 */
#include "platform/DdeConversation.h"

#include "platform/DdeChannel.h"
#include "platform/DdeFolder.h"
#include "platform/DdeSocket.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

DdeConversation::~DdeConversation() {
    disconnect();
}

void DdeConversation::disconnect() {
    if (!m_channel)
        return;
    // Deferred, as this may run while the channel delivers a frame.
    m_channel->close();
    m_channel->deleteLater();
    m_channel = nullptr;
}

bool DdeConversation::isConnected() {
    if (!m_channel)
        return false;
    // Delivering frames may reach handleFrame(), which can disconnect and null m_channel, so the
    // pointer is checked again on the next line.
    m_channel->readAvailable();
    return m_channel && m_channel->isOpen();
}

bool DdeConversation::connect(const QByteArray& service, const QByteArray& topic) {
    disconnect();
    const QByteArray folder = DdeFolder::open();
    if (folder.isEmpty())
        return false;
    for (const QByteArray& path : DdeFolder::serviceSockets(folder, service)) {
        int fd = -1;
        if (DdeSocket::connectTo(path, fd) == DdeSocket::ConnectResult::Connected)
            return open(fd, topic);
    }
    return false;
}

bool DdeConversation::connectToProcess(const QByteArray& service, qint64 pid,
                                       const QByteArray& topic) {
    disconnect();
    const QByteArray folder = DdeFolder::open();
    const QByteArray name = DdeFolder::serviceFileName(service, pid);
    if (folder.isEmpty() || name.isEmpty())
        return false;
    int fd = -1;
    if (DdeSocket::connectTo(folder + '/' + name, fd) != DdeSocket::ConnectResult::Connected)
        return false;
    return open(fd, topic);
}

bool DdeConversation::open(int fd, const QByteArray& topic) {
    m_channel = new DdeChannel(fd);
    // The channel is the context object, so this connection ends when the channel is destroyed.
    QObject::connect(m_channel, &DdeChannel::frameReceived, m_channel,
                     [this](const DdeFrame& frame) { handleFrame(frame); });
    // Counters restart with each channel, so answers are only matched to requests of the same
    // conversation.
    m_requestsSent = 0;
    m_answersSeen = 0;
    // The result only says CONNECT was queued; whether the server takes the topic is learned
    // later.
    return m_channel->send(DdeFrame::connect(topic));
}

bool DdeConversation::poke(const QByteArray& item, const QByteArray& data, quint16 format) {
    if (!isConnected())
        return false;
    return m_channel->send(DdeFrame::poke(format, item, data));
}

std::optional<QByteArray> DdeConversation::request(const QByteArray& item, int timeoutMs,
                                                   quint16 format) {
    if (!isConnected() || !m_channel->send(DdeFrame::request(format, item)))
        return std::nullopt;
    // This request's answer is the one that brings m_answersSeen to this number. If an earlier
    // request timed out with counts 1 and 0, this one awaits 2, and that late answer only raises
    // the count to 1.
    const quint64 awaited = ++m_requestsSent;
    // The channel may be deleted during the loop (disconnect() defers its deletion), so it is
    // tracked through a QPointer.
    const QPointer<DdeChannel> channel(m_channel);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // This runs after handleFrame(), which was connected first in open(), so the count already
    // includes the frame that just arrived.
    QObject::connect(channel, &DdeChannel::frameReceived, &loop, [&] {
        if (m_answersSeen >= awaited)
            loop.quit();
    });
    QObject::connect(channel, &DdeChannel::closed, &loop, &QEventLoop::quit);
    QObject::connect(channel, &QObject::destroyed, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // The answer may already be waiting in the socket.
    channel->readAvailable();
    // The loop is skipped when the answer came during readAvailable() or the channel closed
    // meanwhile.
    if (channel && channel->isOpen() && m_answersSeen < awaited)
        loop.exec();
    // A channel that changed during the wait means the conversation was ended or replaced, so any
    // answer counted is not returned.
    if (m_answersSeen < awaited || channel != m_channel)
        return std::nullopt;
    return m_lastAnswer;
}

void DdeConversation::handleFrame(const DdeFrame& frame) {
    switch (frame.type) {
    case DdeFrameType::Ack:
        return;
    case DdeFrameType::Data:
    case DdeFrameType::NoData:
        // A DATA or NODATA with no request outstanding falls through to disconnect().
        if (m_answersSeen >= m_requestsSent)
            break;
        ++m_answersSeen;
        // NODATA leaves nothing, so request() returns nullopt for it.
        m_lastAnswer = frame.type == DdeFrameType::Data ? std::optional(frame.data) : std::nullopt;
        return;
    default:
        break;
    }
    // Only a server's frames belong here, and no answer comes unasked.
    disconnect();
}
