#pragma once

#include "platform/DdeFrame.h"
#include "platform/DdeSocket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>

#include <functional>
#include <map>

class DdeChannel;
class SocketNotifier;

// The server side of the local DDE counterpart: registers service names and hands every
// transaction of every conversation to one callback, on the main thread, one at a time per
// conversation and in the order they arrive.
class DdeServer : public QObject {
    Q_OBJECT
  public:
    enum class TransactionType { Connect, Poke, Request };
    struct Transaction {
        TransactionType type = TransactionType::Connect;
        QByteArray service; // the name the conversation came through, as registered
        QByteArray topic;   // as the client sent it
        quint16 format = 0; // Poke, Request
        QByteArray item;    // Poke, Request
        QByteArray data;    // Poke: the data block as sent (see DdeFrame::text)
    };
    struct Reply {
        // Connect: accept the conversation. Poke: processed (ACK 0x8000, else 0).
        // Request: answer with DATA (else NODATA).
        bool ok = false;
        quint16 format = DdeFormatText; // Request
        QByteArray item;                // Request: the reply's item name
        QByteArray data;                // Request: the reply's data block
    };
    using Callback = std::function<Reply(const Transaction&)>;

    explicit DdeServer(Callback callback, QObject* parent = nullptr);
    // Unregisters every service and ends every conversation.
    ~DdeServer() override;

    // Registers a service name. False when the folder may not be used, the name cannot be a
    // file name, or this process already serves the name.
    bool registerService(const QByteArray& service);
    // Removes the service's socket; conversations already open go on, as with DDE.
    void unregisterService(const QByteArray& service);
    void unregisterAll();
    // Closes every open conversation; their clients see the server gone.
    void endConversations();
    bool isRegistered(QByteArrayView service) const;

    // Names of services and topics match without regard to the case of ASCII letters.
    static bool nameEquals(QByteArrayView a, QByteArrayView b);

  private:
    struct Registration {
        QByteArray service;
        QByteArray path;
        DdeSocket::Listener listener;
        SocketNotifier* notifier = nullptr;
    };
    struct Client {
        QByteArray service;
        QByteArray topic;
        bool connected = false;
        quint64 serial = 0; // tells a conversation from a later one at the same address
    };

    void acceptClients(const QByteArray& service, int listenFd, SocketNotifier* notifier);
    void handleFrame(DdeChannel* channel, const DdeFrame& frame);
    void dropClient(DdeChannel* channel);
    void removeRegistration(qsizetype index);

    Callback m_callback;
    QList<Registration> m_registrations;
    std::map<DdeChannel*, Client> m_clients;
    quint64 m_lastClientSerial = 0;
};
