#include "platform/DdeChannel.h"
#include "platform/DdeFrame.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Frames = 300;

// Stands in for a poke handler with real work to do (a chat log line, a list update).
void work() {
    QElapsedTimer spent;
    spent.start();
    while (spent.nsecsElapsed() < 100'000) {
    }
}

QByteArray numberedPokes(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += DdeFrame::poke(DdeFormatText, "foo", QByteArray::number(i) + '\0').encode();
    return bytes;
}

} // namespace

// A peer that pokes faster than the pokes are served (an IRC script gone wild, a flood) must not
// hold the main thread, which also carries the game relay: the event loop gets its turns while
// the frames are served, and none is lost or reordered.
class DdeChannelFloodTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        int fds[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        channel = std::make_unique<DdeChannel>(fds[0]);
        peer = fds[1];
    }

    void cleanup() {
        channel.reset();
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }

    void eventLoopRunsBetweenFrames() {
        const QByteArray bytes = numberedPokes(Frames);
        QCOMPARE(::write(peer, bytes.constData(), size_t(bytes.size())), bytes.size());

        QList<QByteArray> served;
        int servedWhenLoopRan = -1;
        connect(channel.get(), &DdeChannel::frameReceived, this, [&](const DdeFrame& frame) {
            // Asked for at the first frame: it can only run once the channel lets go.
            if (served.isEmpty())
                QTimer::singleShot(0, this, [&] { servedWhenLoopRan = int(served.size()); });
            served.append(DdeFrame::text(frame.data));
            work();
        });
        QTRY_COMPARE_WITH_TIMEOUT(served.size(), Frames, 20000);
        QVERIFY2(
            servedWhenLoopRan > 0 && servedWhenLoopRan < Frames,
            qPrintable(
                QStringLiteral(
                    "frames served before the event loop ran: %1 of %2 (-1: not before the last)")
                    .arg(servedWhenLoopRan)
                    .arg(Frames)));
        for (int i = 0; i < Frames; ++i)
            QCOMPARE(served[i], QByteArray::number(i));
    }

    // The peer's close is reported after the last frame it sent, not before.
    void closeComesAfterTheLastFrame() {
        const QByteArray bytes = numberedPokes(Frames);
        QCOMPARE(::write(peer, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(peer);
        peer = -1;

        int served = 0;
        int servedAtClose = -1;
        connect(channel.get(), &DdeChannel::frameReceived, this, [&] {
            ++served;
            work();
        });
        connect(channel.get(), &DdeChannel::closed, this, [&] { servedAtClose = served; });
        QTRY_COMPARE_WITH_TIMEOUT(servedAtClose, Frames, 20000);
        QVERIFY(!channel->isOpen());
    }

  private:
    std::unique_ptr<DdeChannel> channel;
    int peer = -1;
};

QTEST_GUILESS_MAIN(DdeChannelFloodTest)
#include "DdeChannelFloodTest.moc"
