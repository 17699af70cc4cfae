#include "platform/AsyncSocket.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// A listener that counts how often it is told of a pending connection and accepts into a fresh
// stream socket each time.
class CountingListener : public AsyncSocket {
  public:
    void OnAccept(int) override {
        ++notices;
        auto* link = new AsyncSocket(this);
        if (Accept(*link) == 0)
            accepted.append(link);
        else
            delete link;
    }
    int notices = 0;
    QList<AsyncSocket*> accepted;
};

int connectTo(quint16 port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer receives until the other side closes (or the wait runs out). On the main
// thread the event loop runs meanwhile, as the sending side needs it.
QByteArray readToEnd(int fd, int waitMs, bool mainThread = true) {
    QByteArray all;
    char buffer[65536];
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return all;
        if (n > 0)
            all.append(buffer, n);
        else if (mainThread)
            QTest::qWait(5);
        else
            ::usleep(5000);
    }
    return all;
}

} // namespace

class AsyncSocketTest : public QObject {
    Q_OBJECT

    CountingListener* m_listener = nullptr;
    quint16 m_port = 0;

    // A connected pair: an accepted AsyncSocket and the raw peer descriptor.
    AsyncSocket* accept(int& peer, int receiveBuffer = 0) {
        peer = connectTo(m_port, receiveBuffer);
        if (peer < 0 || !QTest::qWaitFor([this] { return !m_listener->accepted.isEmpty(); }))
            return nullptr;
        return m_listener->accepted.takeFirst();
    }

    // More than the kernel buffers of a peer that does not read, in whole messages.
    static QByteArray queueBehindAStalledPeer(AsyncSocket& socket) {
        QByteArray sent;
        for (int i = 0; i < 6000; ++i) {
            const QByteArray message = QByteArray::number(i).rightJustified(512, '.');
            socket.Send(message);
            sent += message;
        }
        const QByteArray last("\x82last words");
        socket.Send(last);
        return sent + last;
    }

  private slots:
    void init() {
        m_listener = new CountingListener;
        QCOMPARE(m_listener->Create(AsyncSocket::Type::Stream, 0, QHostAddress::LocalHost), 0);
        QCOMPARE(m_listener->Listen(5), 0);
        m_port = m_listener->LocalPort();
    }
    void cleanup() {
        delete m_listener;
        m_listener = nullptr;
    }

    // Closing right after a send must not lose or cut what is still queued.
    void closeGracefullySendsWhatIsQueued() {
        int peer = -1;
        QPointer<AsyncSocket> socket = accept(peer, 4096);
        QVERIFY(socket);
        const QByteArray sent = queueBehindAStalledPeer(*socket);
        socket->CloseGracefully(10000);
        QCOMPARE(readToEnd(peer, 20000), sent);
        QTRY_VERIFY(!socket);
        ::close(peer);
    }

    // When the program ends meanwhile, what is queued gets the rest of its time.
    void closeGracefullyOutlivesItsOwner() {
        int peer = -1;
        AsyncSocket* socket = accept(peer, 4096);
        QVERIFY(socket);
        const QByteArray sent = queueBehindAStalledPeer(*socket);
        socket->CloseGracefully(10000);
        QByteArray received;
        std::thread reader([&] { received = readToEnd(peer, 20000, false); });
        delete socket;
        reader.join();
        QCOMPARE(received, sent);
        ::close(peer);
    }

    // A peer that never reads holds the socket no longer than the time given.
    void closeGracefullyIsBounded() {
        int peer = -1;
        QPointer<AsyncSocket> socket = accept(peer, 4096);
        QVERIFY(socket);
        queueBehindAStalledPeer(*socket);
        socket->CloseGracefully(200);
        QTRY_VERIFY_WITH_TIMEOUT(!socket, 5000);
        ::close(peer);
    }

    // Out of descriptors, a pending connection keeps the listener readable: it must rest instead
    // of being told again at once, and take the connection when a descriptor is free again.
    void acceptBacksOffWhenDescriptorsRunOut() {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        QList<int> filler;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            filler.append(fd);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(m_port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        QTest::qWait(1000);
        const int notices = m_listener->notices;
        const bool accepted = !m_listener->accepted.isEmpty();
        for (int fd : filler)
            ::close(fd);
        QCOMPARE(rc, 0);
        QVERIFY(!accepted);
        // Told about four times a second, not thousands.
        QVERIFY2(notices <= 10, qPrintable(QString::number(notices)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_listener->accepted.isEmpty(), 2000);
        ::close(client);
    }
};

QTEST_GUILESS_MAIN(AsyncSocketTest)
#include "AsyncSocketTest.moc"
