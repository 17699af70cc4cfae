/*
 * Serves DDE conversations. registerService() makes a listening socket in the folder, plus a
 * notifier that calls acceptClients(); each accepted descriptor becomes a DdeChannel recorded in
 * m_clients. handleFrame() requires CONNECT first and only POKE or REQUEST after that. It turns
 * each frame into a Transaction for the callback and answers once the callback returns: an
 * accepted CONNECT marks the client connected, a POKE gets an ACK, and a REQUEST gets DATA or
 * NODATA. The callback may destroy the server or end the conversation, so handleFrame() finds the
 * client again and compares serials before using the reply.
 */
#include "platform/DdeServer.h"

#include "platform/AcceptBackoff.h"
#include "platform/DdeChannel.h"
#include "platform/DdeFolder.h"
#include "platform/SocketNotifier.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

DdeServer::DdeServer(Callback callback, QObject* parent)
    : QObject(parent), m_callback(std::move(callback)) {}

DdeServer::~DdeServer() {
    unregisterAll();
    endConversations();
}

void DdeServer::endConversations() {
    // Deferred, as this may run inside a transaction of one of these conversations.
    for (auto& [channel, client] : m_clients) {
        channel->close();
        channel->deleteLater();
    }
    // close() does not emit closed(), so dropClient() is not entered while this map is cleared.
    m_clients.clear();
}

bool DdeServer::nameEquals(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool DdeServer::isRegistered(QByteArrayView service) const {
    for (const Registration& registration : m_registrations) {
        if (nameEquals(registration.service, service))
            return true;
    }
    return false;
}

bool DdeServer::registerService(const QByteArray& service) {
    // The check ignores letter case, so "Svc" is refused while "svc" is registered.
    if (isRegistered(service))
        return false;
    const QByteArray folder = DdeFolder::open();
    const QByteArray name = DdeFolder::serviceFileName(service, QCoreApplication::applicationPid());
    if (folder.isEmpty() || name.isEmpty())
        return false;
    const QByteArray path = folder + '/' + name;
    // Another server object of this process may hold the name; a file left behind by an ended
    // process that had this pid is replaced.
    const DdeSocket::ConnectResult existing = DdeSocket::probe(path);
    // Only a socket that answers or is busy counts as held; on any other result, listen() goes
    // ahead.
    if (existing == DdeSocket::ConnectResult::Connected ||
        existing == DdeSocket::ConnectResult::Busy)
        return false;
    const DdeSocket::Listener listener =
        DdeSocket::listen(path, DdeFolder::serviceSockets(folder, service));
    if (listener.fd < 0)
        return false;

    auto* notifier =
        new SocketNotifier(listener.fd, QSocketNotifier::Read, SocketNotifier::Watch::Shared, this);
    const int listenFd = listener.fd;
    // The descriptor and notifier are captured by value, so the handler still works when
    // m_registrations shifts.
    connect(notifier, &SocketNotifier::activated, this,
            [this, service, listenFd, notifier] { acceptClients(service, listenFd, notifier); });
    m_registrations.append({service, path, listener, notifier});
    return true;
}

void DdeServer::unregisterService(const QByteArray& service) {
    // Walking backwards keeps takeAt() from shifting entries not yet visited.
    for (qsizetype i = m_registrations.size() - 1; i >= 0; --i) {
        if (nameEquals(m_registrations[i].service, service))
            removeRegistration(i);
    }
}

void DdeServer::unregisterAll() {
    while (!m_registrations.isEmpty())
        removeRegistration(m_registrations.size() - 1);
}

void DdeServer::removeRegistration(qsizetype index) {
    const Registration registration = m_registrations.takeAt(index);
    // Disabled first, so no activation arrives before the deferred deletion runs.
    registration.notifier->setEnabled(false);
    registration.notifier->deleteLater();
    DdeSocket::remove(registration.path, registration.listener.file);
    DdeSocket::closeFd(registration.listener.fd);
}

void DdeServer::acceptClients(const QByteArray& service, int listenFd, SocketNotifier* notifier) {
    bool runningOut = false;
    for (;;) {
        // Checked before every accept: once descriptors run short, no more are taken and the loop
        // ends.
        runningOut = acceptbackoff::DescriptorsRunningOut();
        const int fd = runningOut ? -1 : DdeSocket::accept(listenFd);
        if (fd < 0)
            break;
        auto* channel = new DdeChannel(fd);
        // Every accepted client gets a fresh serial and starts out not connected.
        m_clients[channel] = Client{service, {}, false, ++m_lastClientSerial};
        connect(channel, &DdeChannel::frameReceived, this,
                [this, channel](const DdeFrame& frame) { handleFrame(channel, frame); });
        connect(channel, &DdeChannel::closed, this, [this, channel] { dropClient(channel); });
    }
    // errno is only consulted when accept() failed. Any failure other than a shortage just ends
    // this round; the notifier calls again.
    if (!runningOut && !acceptbackoff::IsShortage(errno))
        return;
    notifier->setEnabled(false);
    // The timer belongs to this server, so it does not fire once the server is gone.
    QTimer::singleShot(acceptbackoff::kPauseMs, this, [this, notifier] {
        // Only while the service is still registered with this very notifier.
        for (const Registration& registration : std::as_const(m_registrations)) {
            if (registration.notifier == notifier)
                notifier->setEnabled(true);
        }
    });
}

void DdeServer::dropClient(DdeChannel* channel) {
    const auto found = m_clients.find(channel);
    if (found == m_clients.end())
        return;
    // The entry is erased first; the channel stays valid until the deferred deletion runs.
    m_clients.erase(found);
    channel->close();
    channel->deleteLater();
}

void DdeServer::handleFrame(DdeChannel* channel, const DdeFrame& frame) {
    const auto found = m_clients.find(channel);
    if (found == m_clients.end())
        return;
    // This reference may dangle after the callback, so whatever is needed later is copied before
    // the call.
    const Client& client = found->second;
    Transaction transaction;
    transaction.service = client.service;
    if (!client.connected) {
        // Until a CONNECT is accepted, any other frame ends the conversation.
        if (frame.type != DdeFrameType::Connect) {
            dropClient(channel);
            return;
        }
        transaction.type = TransactionType::Connect;
        transaction.topic = frame.topic;
    } else if (frame.type == DdeFrameType::Poke || frame.type == DdeFrameType::Request) {
        transaction.type =
            frame.type == DdeFrameType::Poke ? TransactionType::Poke : TransactionType::Request;
        transaction.topic = client.topic;
        transaction.format = frame.format;
        transaction.item = frame.item;
        transaction.data = frame.data;
    } else {
        // A second CONNECT, or a frame only a server sends.
        dropClient(channel);
        return;
    }

    const quint64 serial = client.serial;
    const QPointer<DdeServer> self(this);
    const Reply reply = m_callback(transaction);
    // The callback may have ended this server or this conversation.
    if (!self)
        return;
    const auto still = m_clients.find(channel);
    // A dropped channel's address can be reused by a later client; a serial that differs tells
    // them apart.
    if (still == m_clients.end() || still->second.serial != serial)
        return;

    switch (transaction.type) {
    case TransactionType::Connect:
        if (!reply.ok) {
            dropClient(channel);
            return;
        }
        still->second.connected = true;
        // The topic comes from the frame, as the client's topic is still empty at this point.
        still->second.topic = frame.topic;
        return;
    case TransactionType::Poke:
        // The send result is ignored; a peer that no longer reads is noticed by the channel
        // itself.
        channel->send(DdeFrame::ack(reply.ok ? DdeAckProcessed : DdeAckNotProcessed));
        return;
    case TransactionType::Request:
        // A reply too large for one frame is answered as no reply.
        if (!reply.ok || !channel->send(DdeFrame::dataReply(reply.format, reply.item, reply.data)))
            channel->send(DdeFrame::noData());
        return;
    }
}
