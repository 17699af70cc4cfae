#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>

#include "platform/Ipv4Endpoint.h"

class SocketNotifier;

// An asynchronous BSD socket whose events arrive as virtual calls on the main thread, the way
// the game relay and the team links expect them: OnReceive for readable data, OnAccept for a
// pending connection, OnConnect when a non-blocking connect completes, OnClose when a stream
// peer closed (error 0) or reset (its WinSock code). Error results are WinSock codes.
class AsyncSocket : public QObject {
    Q_OBJECT
  public:
    enum class Type { Datagram, Stream };

    explicit AsyncSocket(QObject* parent = nullptr);
    ~AsyncSocket() override;

    // Creates the socket and binds it to port on bindAddr (any address when null).
    // Returns 0 or a WinSock error code; on error the object stays usable but inert.
    int Create(Type type, quint16 port, const QHostAddress& bindAddr = QHostAddress());
    int Listen(int backlog);
    // Accepts one pending connection into a fresh object; returns 0 or a WinSock error code.
    // Without a descriptor or memory to accept into, or with the descriptors nearly used up,
    // the listener rests a moment (acceptbackoff) before it reports pending connections again.
    int Accept(AsyncSocket& into);
    // Listening: reports no pending connection for ms milliseconds; they wait in the kernel's
    // queue meanwhile, and callers beyond it try again.
    void RestAccepting(int ms);
    // Datagram: fixes the peer (the kernel then delivers datagrams from it only).
    // Stream: starts a non-blocking connect; OnConnect reports the result.
    // An address that is no IPv4 address fails at once (a datagram socket then has no peer).
    int Connect(const QHostAddress& addr, quint16 port);
    int SetOption(int level, int option, int value);

    // Stream: queues what the kernel cannot take now and flushes it as the peer reads, so a
    // message is never cut. Returns the length, or -1 with LastError() set.
    qint64 Send(QByteArrayView data);
    // Datagram without a fixed peer.
    qint64 SendTo(QByteArrayView data, Ipv4Endpoint to);
    // Reads at most maxLen bytes; for datagrams *fullLength gets the real size of the datagram
    // (larger than maxLen when it did not fit). Returns -1 with LastError() set on failure.
    qint64 Receive(char* buffer, qint64 maxLen, qint64* fullLength = nullptr);
    qint64 ReceiveFrom(char* buffer, qint64 maxLen, Ipv4Endpoint* from,
                       qint64* fullLength = nullptr);

    // Stream: stops or resumes reading what arrives (a closed peer is noticed once reading
    // resumes); the kernel holds the bytes meanwhile.
    void SetReading(bool on);
    void Close();
    // Stream: ends the connection from this side without losing what is queued: the queued bytes
    // go out first, then the socket closes; after maxWaitMs it closes whatever is left. No event
    // reaches the owner any more, and the object deletes itself when done.
    void CloseGracefully(int maxWaitMs);
    bool IsValid() const { return m_fd >= 0; }
    int LastError() const { return m_lastError; }
    quint16 LocalPort() const;
    QHostAddress PeerAddress() const;
    int Descriptor() const { return m_fd; }

  protected:
    virtual void OnReceive(int error);
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

  private:
    void adopt(int fd, Type type, bool connected);
    void onReadable();
    void onWritable();
    void armWrite(bool on);
    int fail(int err);
    void discardInput();
    void finishClosing();
    void flushBefore(const QDeadlineTimer& deadline);

    int m_fd = -1;
    Type m_type = Type::Datagram;
    bool m_listening = false;
    bool m_connecting = false;
    bool m_closingGracefully = false;
    QDeadlineTimer m_closeDeadline;
    int m_lastError = 0;
    QByteArray m_pending;
    SocketNotifier* m_readNotifier = nullptr;
    SocketNotifier* m_writeNotifier = nullptr;
};
