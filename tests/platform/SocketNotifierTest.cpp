#include "platform/SocketNotifier.h"

#include <QPointer>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Pair {
    int ours = -1;
    int theirs = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair() {
        for (int fd : {ours, theirs})
            if (fd >= 0)
                ::close(fd);
    }
};

// Counts activations; reads what is there when told to, as a real reader does.
struct Counter {
    int count = 0;
    bool drain = true;
    void watch(SocketNotifier* notifier) {
        QObject::connect(notifier, &SocketNotifier::activated, notifier, [this, notifier] {
            ++count;
            if (drain && notifier->type() == QSocketNotifier::Read) {
                char buffer[64];
                while (::recv(notifier->socket(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
            }
        });
    }
};

void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

Q_DECLARE_METATYPE(SocketNotifier::Watch)

class SocketNotifierTest : public QObject {
    Q_OBJECT

  private slots:
    // Both ways of watching behave alike: told while there is something to read, and again
    // while it is left unread (level-triggered); never while disabled.
    void readsLikeQSocketNotifier_data() {
        QTest::addColumn<SocketNotifier::Watch>("watch");
        QTest::newRow("own") << SocketNotifier::Watch::Own;
        QTest::newRow("shared") << SocketNotifier::Watch::Shared;
    }
    void readsLikeQSocketNotifier() {
        QFETCH(SocketNotifier::Watch, watch);
        Pair pair;
        SocketNotifier reader(pair.ours, QSocketNotifier::Read, watch);
        Counter counter;
        counter.watch(&reader);
        settle();
        QCOMPARE(counter.count, 0);

        QCOMPARE(::send(pair.theirs, "x", 1, 0), 1);
        QTRY_COMPARE(counter.count, 1);
        settle();
        QCOMPARE(counter.count, 1); // read: nothing more to tell

        counter.drain = false;
        reader.setEnabled(false);
        QCOMPARE(::send(pair.theirs, "y", 1, 0), 1);
        settle();
        QCOMPARE(counter.count, 1);
        reader.setEnabled(true);
        QTRY_VERIFY(counter.count >= 3); // left unread: told again and again
    }

    void writerIsToldWhenWritable() {
        Pair pair;
        SocketNotifier writer(pair.ours, QSocketNotifier::Write, SocketNotifier::Watch::Shared);
        writer.setEnabled(false);
        Counter counter;
        counter.watch(&writer);
        settle();
        QCOMPARE(counter.count, 0);
        writer.setEnabled(true);
        QTRY_VERIFY(counter.count > 0);
    }

    // A reader and a writer on one socket share its place in the set: disabling one leaves
    // the other watched.
    void readerAndWriterOnOneSocket() {
        Pair pair;
        SocketNotifier reader(pair.ours, QSocketNotifier::Read, SocketNotifier::Watch::Shared);
        SocketNotifier writer(pair.ours, QSocketNotifier::Write, SocketNotifier::Watch::Shared);
        Counter reads, writes;
        reads.watch(&reader);
        writes.watch(&writer);
        QTRY_VERIFY(writes.count > 0);
        writer.setEnabled(false);
        settle();
        QCOMPARE(::send(pair.theirs, "x", 1, 0), 1);
        QTRY_COMPARE(reads.count, 1);
        const int writesSoFar = writes.count;
        settle();
        QCOMPARE(writes.count, writesSoFar);
    }

    // A closed socket's notifier may wait for its deletion while a new socket gets the same
    // number: the new one is told, the old one never again, and its deletion leaves the new
    // one watched. The same when the old socket was closed while still watched.
    void socketNumberReusedBeforeTheOldNotifierGoes_data() {
        QTest::addColumn<bool>("disabledBeforeClose");
        QTest::newRow("disabled, then closed") << true;
        QTest::newRow("closed while watched") << false;
    }
    void socketNumberReusedBeforeTheOldNotifierGoes() {
        QFETCH(bool, disabledBeforeClose);
        auto first = std::make_unique<Pair>();
        QPointer<SocketNotifier> old =
            new SocketNotifier(first->ours, QSocketNotifier::Read, SocketNotifier::Watch::Shared);
        Counter oldCounter;
        oldCounter.watch(old);
        if (disabledBeforeClose)
            old->setEnabled(false);
        const int number = first->ours;
        first.reset();

        Pair second;
        QCOMPARE(second.ours == number || second.theirs == number, true);
        const int reused = second.ours == number ? second.ours : second.theirs;
        const int other = reused == second.ours ? second.theirs : second.ours;
        SocketNotifier fresh(reused, QSocketNotifier::Read, SocketNotifier::Watch::Shared);
        Counter freshCounter;
        freshCounter.watch(&fresh);

        QCOMPARE(::send(other, "x", 1, 0), 1);
        QTRY_COMPARE(freshCounter.count, 1);
        QCOMPARE(oldCounter.count, 0);

        delete old;
        QCOMPARE(::send(other, "y", 1, 0), 1);
        QTRY_COMPARE(freshCounter.count, 2);
    }

    // The kernel keeps some descriptors (a plain file) out of an epoll set: such a one is
    // still watched, on its own, and a file always reads as ready.
    void descriptorTheSetRefusesIsWatchedAlone() {
        QTemporaryFile file;
        QVERIFY(file.open());
        SocketNotifier reader(int(file.handle()), QSocketNotifier::Read,
                              SocketNotifier::Watch::Shared);
        Counter counter;
        counter.drain = false;
        counter.watch(&reader);
        QTRY_VERIFY(counter.count > 0);
        reader.setEnabled(false);
        settle();
        const int told = counter.count;
        settle();
        QCOMPARE(counter.count, told);
    }

    // A notifier may delete another one whose readiness was reported in the same round.
    void notifierDeletedByAnotherInTheSameRound_data() { readsLikeQSocketNotifier_data(); }
    void notifierDeletedByAnotherInTheSameRound() {
        QFETCH(SocketNotifier::Watch, watch);
        Pair a, b;
        auto* first = new SocketNotifier(a.ours, QSocketNotifier::Read, watch);
        auto* second = new SocketNotifier(b.ours, QSocketNotifier::Read, watch);
        QPointer<SocketNotifier> firstAlive = first, secondAlive = second;
        int told = 0;
        for (auto [self, victim] : {std::pair{first, second}, std::pair{second, first}}) {
            QObject::connect(self, &SocketNotifier::activated, self,
                             [&told, self, victim = QPointer<SocketNotifier>(victim)] {
                                 ++told;
                                 char byte;
                                 ::recv(self->socket(), &byte, 1, MSG_DONTWAIT);
                                 delete victim.data();
                             });
        }
        QCOMPARE(::send(a.theirs, "x", 1, 0), 1);
        QCOMPARE(::send(b.theirs, "x", 1, 0), 1);
        settle();
        QCOMPARE(told, 1);
        QCOMPARE(firstAlive.isNull() != secondAlive.isNull(), true);
        delete firstAlive.data();
        delete secondAlive.data();
    }

    // A handler may delete the very notifier that told it; the other one is still told.
    void notifierDeletedByItsOwnHandler_data() { readsLikeQSocketNotifier_data(); }
    void notifierDeletedByItsOwnHandler() {
        QFETCH(SocketNotifier::Watch, watch);
        Pair a, b;
        QPointer<SocketNotifier> first = new SocketNotifier(a.ours, QSocketNotifier::Read, watch);
        QPointer<SocketNotifier> second = new SocketNotifier(b.ours, QSocketNotifier::Read, watch);
        int told = 0;
        for (SocketNotifier* self : {first.data(), second.data()}) {
            QObject::connect(self, &SocketNotifier::activated, self, [&told, self] {
                ++told;
                delete self;
            });
        }
        QCOMPARE(::send(a.theirs, "x", 1, 0), 1);
        QCOMPARE(::send(b.theirs, "x", 1, 0), 1);
        QTRY_COMPARE(told, 2);
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
    }
};

QTEST_GUILESS_MAIN(SocketNotifierTest)
#include "SocketNotifierTest.moc"
