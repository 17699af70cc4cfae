/*
 * Tests the local IPC layer from end to end: the private folder that DdeFolder resolves under
 * XDG_RUNTIME_DIR, DdeServer publishing services as Unix socket files, DdeConversation connecting,
 * poking and requesting, and WindowRegistry marking windows and taking posted messages. init gives
 * each test a fresh owner-only runtime folder, and cleanup deletes it with every socket file left
 * in it. The server side is driven by a Recorder whose tables a test fills, usually before
 * starting a server, and tests wait on the event loop until the recorder has seen the expected
 * transactions. Peers are either this process's own classes, raw sockets built with the helpers
 * below, or a child process running a Python script.
 */
#include "platform/DdeChannel.h"
#include "platform/DdeConversation.h"
#include "platform/DdeFolder.h"
#include "platform/DdeFrame.h"
#include "platform/DdeFrameReader.h"
#include "platform/DdeServer.h"
#include "platform/WindowRegistry.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for every wait on the event loop, a child process or a socket; a
// test moves on as soon as its condition holds.
constexpr int WaitMs = 10000;

using Transaction = DdeServer::Transaction;
using TransactionType = DdeServer::TransactionType;

// The server side's callback for the tests: records every transaction, refuses conversations
// and pokes on the topics it is told to, answers requests from a table.
struct Recorder {
    // Every transaction in arrival order, Connect ones included; tests filter it by type with
    // of().
    QList<Transaction> seen;
    QList<QByteArray> refusedTopics;       // lower case
    QList<QByteArray> unservedTopics;      // lower case
    QHash<QByteArray, QByteArray> replies; // lower-case topic -> data block

    // Table lookups use the lower-cased topic, so "ADDRESS" and "address" find the same entry,
    // while the recorded transaction keeps the client's spelling.
    DdeServer::Reply operator()(const Transaction& transaction) {
        seen.append(transaction);
        DdeServer::Reply reply;
        const QByteArray topic = transaction.topic.toLower();
        switch (transaction.type) {
        case TransactionType::Connect:
            // A refused Connect makes the server close the conversation, as
            // refusedTopicEndsConversation shows.
            reply.ok = !refusedTopics.contains(topic);
            break;
        case TransactionType::Poke:
            reply.ok = !unservedTopics.contains(topic);
            break;
        case TransactionType::Request:
            // A request is answered only when its topic has a table entry; otherwise ok is false
            // and the client's request() yields no value while the conversation stays open.
            reply.ok = replies.contains(topic);
            reply.item = "vx";
            reply.data = replies.value(topic);
            break;
        }
        return reply;
    }
    // Keeps arrival order, so of(Poke)[i] is the i-th poke the server handed to the callback.
    QList<Transaction> of(TransactionType type) const {
        QList<Transaction> found;
        for (const Transaction& transaction : seen) {
            if (transaction.type == type)
                found.append(transaction);
        }
        return found;
    }
};

// The program's 50-byte reply block.
QByteArray replyBlock(const QByteArray& text) {
    QByteArray block = text;
    block.append('\0');
    block.resize(50, '\0');
    return block;
}

// The zero-initialised address keeps sun_path terminated after the copy, provided the path is
// shorter than sun_path; the paths under the temporary folder are expected to fit.
sockaddr_un unixAddress(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// A socket file nobody listens on, as a process that ended without unregistering leaves it.
void makeStaleSocket(const QByteArray& path) {
    // bind creates the socket file; closing without listen or unlink leaves a file that refuses
    // every connect, like the file of a process that ended.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = unixAddress(path);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A listening socket that never accepts: a peer that is alive but does not read.
int makeSilentListener(const QByteArray& path) {
    // Non-blocking so that the tests' accept4 calls never hang; connects still complete in the
    // kernel up to the backlog without anyone accepting. Returns -1 on failure so callers can
    // QVERIFY.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixAddress(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Any connect failure, whether no listener, a refused stale file or a full backlog, returns -1.
int rawConnect(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads without waiting; true once the peer has closed the connection.
bool peerClosed(int fd) {
    // Drains everything pending so that a close queued behind data is still seen; 0 or a hard
    // error counts as closed, EAGAIN means open with nothing left to read, and EINTR retries.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (got < 0 && errno == EAGAIN)
            return false;
    }
}

// What has arrived, left in the socket.
QByteArray peek(int fd, int most) {
    // MSG_PEEK leaves the bytes queued, so repeated calls inside a QTRY loop see the whole growing
    // reply; a failed recv yields an empty array.
    QByteArray buffer(most, '\0');
    const ssize_t got = ::recv(fd, buffer.data(), size_t(most), MSG_PEEK | MSG_DONTWAIT);
    return buffer.left(got < 0 ? 0 : got);
}

// Sets both access and modification time; AT_SYMLINK_NOFOLLOW changes the socket file itself.
// Tests use it to make files look older or newer than a registration.
void setMtime(const QByteArray& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Decimal pid text, the suffix of this process's socket file names such as "vx.4321".
QByteArray ownPid() {
    return QByteArray::number(QCoreApplication::applicationPid());
}

} // namespace

// A child process running tests/irc/ddeclient.py, the Python client and server of docs/ipc.md.
class PythonPeer {
  public:
    // If python3 or the script cannot start, the process stays NotRunning and waitForLine returns
    // empty, which tests report together with errors().
    explicit PythonPeer(const QStringList& arguments) {
        const QString script = qEnvironmentVariable("VX_SOURCE_DIR") + "/tests/irc/ddeclient.py";
        m_process.start("python3", QStringList{script} + arguments);
    }
    // Closing the child's stdin first gives it a chance to end on its own; only a child still
    // running after WaitMs is killed.
    ~PythonPeer() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!QSignalSpy(&m_process, &QProcess::finished).wait(WaitMs))
            m_process.kill();
        m_process.waitForFinished(WaitMs);
    }
    // Runs the event loop (so that servers of this process answer) until the child ends.
    bool finish() {
        // Waiting through a QSignalSpy runs the event loop, so a server in this process can answer
        // the child meanwhile. True only for a normal exit with code 0.
        if (m_process.state() != QProcess::NotRunning &&
            !QSignalSpy(&m_process, &QProcess::finished).wait(WaitMs))
            return false;
        m_output += m_process.readAllStandardOutput();
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // Runs the event loop until the child has written a line beginning with prefix.
    QByteArray waitForLine(const QByteArray& prefix) {
        // Polls every 20 ms with qWait, which also runs the event loop. The search covers all
        // output since start, so an earlier matching line is found again by a later call.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < WaitMs) {
            m_output += m_process.readAllStandardOutput();
            for (const QByteArray& line : m_output.split('\n')) {
                // The last piece of split has no newline after it yet; requiring line plus newline
                // keeps a half-written line from matching.
                if (line.startsWith(prefix) && m_output.contains(line + '\n'))
                    return line;
            }
            // Stops early once the child has ended, after the read above has collected its final
            // output.
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(20);
        }
        return {};
    }
    QByteArray output() const { return m_output; }
    QByteArray errors() { return m_process.readAllStandardError(); }
    QProcess& process() { return m_process; }

  private:
    QProcess m_process;
    // All standard output read so far; never cleared.
    QByteArray m_output;
};

class DdeTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void folderLocation();
    void folderIsCreatedPrivate_data();
    void folderIsCreatedPrivate();
    void unsafeFolderIsNotUsed_data();
    void unsafeFolderIsNotUsed();

    void pokeAndRequestRoundTrip();
    void serviceFileFollowsRegistration();
    void namesMatchWithoutCase_data();
    void namesMatchWithoutCase();
    void nameEquals_data();
    void nameEquals();
    void refusedTopicEndsConversation();
    void firstRegisteredServerWins_data();
    void firstRegisteredServerWins();
    void laterRegistrationIsTriedLaterWhateverTheClock();
    void staleSocketFilesAreRemoved();
    void sameServiceTwiceInOneProcessIsRefused();
    void pokeFailsAfterServerLeftAndReconnectReachesLaterServer();
    void pokeFailsAfterServerProcessDied();
    void pokeOfClientThatEndsAtOnceIsServed();
    void everyFrameSentBeforeTheCloseIsServed_data();
    void everyFrameSentBeforeTheCloseIsServed();
    void endConversationsClosesOpenConversations();
    void pokesToPeerThatDoesNotReadNeverBlock();
    void lateAnswerIsNotTakenForLaterRequest();
    void badClientIsDroppedAndOthersServed_data();
    void badClientIsDroppedAndOthersServed();
    void framesSplitAcrossWritesAreServed();
    void transactionsKeepOrderWhileCallbackRunsNestedLoop();

    void pythonClientTalksToServer_data();
    void pythonClientTalksToServer();
    void conversationPokesPythonServer();

    void windowRegistryFindsCurrentTitleOnly();
    void windowRegistryNames_data();
    void windowRegistryNames();
    void windowRegistryReplacesStaleAndKeepsOthersMarker();
    void windowRegistryTakesWhatIsPosted();

  private:
    // Resolved on every call, so it follows the XDG_RUNTIME_DIR that init set for the current
    // test.
    QByteArray folder() const { return DdeFolder::location(); }
    QByteArray servicePath(const QByteArray& name) const { return folder() + '/' + name; }
    // Returns null when registration fails, so a test can QVERIFY the pointer.
    std::unique_ptr<DdeServer> startServer(const QByteArray& service = "vx");

    // Owns the runtime folder of the current test; resetting it deletes the folder and any socket
    // files in it.
    std::unique_ptr<QTemporaryDir> m_runtime;
    Recorder m_recorder;
};

void DdeTest::init() {
    // The folder is restricted to its owner, as a runtime folder normally is, before
    // XDG_RUNTIME_DIR points at it and before any DdeFolder call.
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    QVERIFY(QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    // Tables filled by the previous test must not leak into this one.
    m_recorder = Recorder();
}

void DdeTest::cleanup() {
    m_runtime.reset();
}

std::unique_ptr<DdeServer> DdeTest::startServer(const QByteArray& service) {
    // The callback reaches m_recorder through this, so tables changed after startServer still take
    // effect.
    auto server =
        std::make_unique<DdeServer>([this](const Transaction& t) { return m_recorder(t); });
    if (!server->registerService(service))
        return nullptr;
    return server;
}

void DdeTest::folderLocation() {
    // Example: with XDG_RUNTIME_DIR unset and effective uid 1000, the folder is
    // /tmp/vexbridge-dde-1000.
    QCOMPARE(DdeFolder::location(), QFile::encodeName(m_runtime->path()) + "/vexbridge-dde");
    const QByteArray fallback = "/tmp/vexbridge-dde-" + QByteArray::number(geteuid());
    // An empty value is treated the same as an unset one.
    qputenv("XDG_RUNTIME_DIR", "");
    QCOMPARE(DdeFolder::location(), fallback);
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(DdeFolder::location(), fallback);
}

void DdeTest::folderIsCreatedPrivate_data() {
    QTest::addColumn<int>("umask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 0777") << 0777;
}

void DdeTest::folderIsCreatedPrivate() {
    QFETCH(int, umask);
    // The umask is restored before any check can return early. With umask 0777 a plain mkdir with
    // mode 0700 would give 0000, so the 0700 checked below cannot come from the mkdir mode alone.
    const mode_t previous = ::umask(mode_t(umask));
    const QByteArray opened = DdeFolder::open();
    ::umask(previous);
    QCOMPARE(opened, folder());
    struct stat info {};
    QCOMPARE(::lstat(folder().constData(), &info), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so those must be clear as well.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
}

void DdeTest::unsafeFolderIsNotUsed_data() {
    QTest::addColumn<QString>("kind");
    // Each of these modes grants group or others some access; 0701 grants others only search.
    QTest::newRow("mode 0755") << "0755";
    QTest::newRow("mode 0750") << "0750";
    QTest::newRow("mode 0701") << "0701";
    QTest::newRow("owned by another user") << "foreign";
    QTest::newRow("symbolic link to a private folder") << "symlink";
    QTest::newRow("a file") << "file";
}

void DdeTest::unsafeFolderIsNotUsed() {
    // Each row puts something at the folder path before DdeFolder::open ever runs.
    QFETCH(QString, kind);
    const QByteArray path = folder();
    const QByteArray target = QFile::encodeName(m_runtime->path()) + "/elsewhere";
    if (kind == "symlink") {
        QCOMPARE(::mkdir(target.constData(), 0700), 0);
        // The link points at a real owner-only folder, so only the link itself makes the path
        // unsafe.
        QCOMPARE(::symlink(target.constData(), path.constData()), 0);
    } else if (kind == "file") {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        if (kind == "foreign") {
            if (geteuid() != 0)
                QSKIP("giving the folder to another user needs root");
            // Needs root, which the row above skips without.
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        } else {
            // The row name is parsed as octal, so "0750" becomes mode 0750.
            QCOMPARE(::chmod(path.constData(), mode_t(kind.toInt(nullptr, 8))), 0);
        }
    }
    // A live server in the folder must not be reached through it either.
    const QByteArray live = (kind == "symlink" ? target : path) + "/vx.1";
    const int listener = kind == "file" ? -1 : makeSilentListener(live);
    QVERIFY(kind == "file" || listener >= 0);

    // Every entry point refuses the folder: opening it, registering, connecting, marking a window
    // and looking one up.
    QVERIFY(DdeFolder::open().isEmpty());
    QVERIFY(!startServer("vx"));
    DdeConversation conversation;
    QVERIFY(!conversation.connect("vx", "newIP"));
    WindowRegistry registry("CTeamProxyDlg");
    QVERIFY(!registry.setTitle("10.0.0.5:2791"));
    QVERIFY(!WindowRegistry::exists("CTeamProxyDlg", "10.0.0.5:2791"));

    if (listener >= 0)
        ::close(listener);
    // The folder goes back to root, the user this row runs as.
    if (kind == "foreign")
        QCOMPARE(::chown(path.constData(), 0, 0), 0);
}

void DdeTest::pokeAndRequestRoundTrip() {
    auto server = startServer("vx");
    QVERIFY(server);
    m_recorder.replies["address"] = replyBlock("10.0.0.9:27910");

    DdeConversation poker;
    QVERIFY(poker.connect("vx", "newIP"));
    // Thirteen bytes with a NUL inside: the data must travel by its length, not be cut at the NUL.
    const QByteArray block("10.0.0.7\0rest", 13);
    QVERIFY(poker.poke("foo", block));
    // The server handles the poke on a later pass of the event loop, so the check retries until
    // then.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    const QList<Transaction> connects = m_recorder.of(TransactionType::Connect);
    QCOMPARE(connects.size(), 1);
    QCOMPARE(connects[0].topic, QByteArray("newIP"));
    QCOMPARE(connects[0].service, QByteArray("vx"));
    const Transaction poke = m_recorder.of(TransactionType::Poke)[0];
    QCOMPARE(poke.topic, QByteArray("newIP"));
    QCOMPARE(poke.item, QByteArray("foo"));
    // A poke is delivered with the text format.
    QCOMPARE(poke.format, DdeFormatText);
    QCOMPARE(poke.data, block);

    DdeConversation asker;
    QVERIFY(asker.connect("vx", "address"));
    // The server lives in this thread, so it can answer only if request() keeps the event loop
    // running while it waits.
    const std::optional<QByteArray> reply = asker.request("foo", WaitMs);
    QVERIFY(reply);
    QCOMPARE(*reply, replyBlock("10.0.0.9:27910"));
    QCOMPARE(m_recorder.of(TransactionType::Request).last().topic, QByteArray("address"));

    DdeConversation unlisted;
    // "nothing" is not refused, so the connect succeeds; the request fails because the table has
    // no entry.
    QVERIFY(unlisted.connect("vx", "nothing"));
    QVERIFY(!unlisted.request("foo", WaitMs));
    // NODATA leaves the conversation open.
    QVERIFY(unlisted.isConnected());
    QVERIFY(unlisted.poke("foo", "still here"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 2, WaitMs);
}

void DdeTest::serviceFileFollowsRegistration() {
    // The file name is the lower-cased service, a dot and the pid: "mIRC" registered by pid 4321
    // gives "mirc.4321".
    const QByteArray path = servicePath("mirc." + ownPid());
    auto server = startServer("mIRC");
    QVERIFY(server);
    struct stat info {};
    QCOMPARE(::lstat(path.constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // isRegistered compares the name without case.
    QVERIFY(server->isRegistered("MIRC"));

    // Unregistering stops new conversations; one already open goes on.
    DdeConversation open;
    QVERIFY(open.connect("mIRC", "command"));
    // Waits until the server has accepted the conversation, so it is open before the
    // unregistering.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Connect).size(), 1, WaitMs);
    server->unregisterService("MIRC");
    // Unregistering removes the socket file at once.
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
    QVERIFY(!server->isRegistered("mIRC"));
    DdeConversation later;
    QVERIFY(!later.connect("mIRC", "command"));
    QVERIFY(open.poke("foo", "/vx.imq2"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);

    // Registering again after unregistering is allowed, and destroying the server removes the new
    // file.
    QVERIFY(server->registerService("mIRC"));
    server.reset();
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
}

void DdeTest::namesMatchWithoutCase_data() {
    QTest::addColumn<QByteArray>("registered");
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("vx as VX") << QByteArray("vx") << QByteArray("VX") << true;
    QTest::newRow("mIRC as mirc") << QByteArray("mIRC") << QByteArray("mirc") << true;
    QTest::newRow("vxSpeak as VXSPEAK") << QByteArray("vxSpeak") << QByteArray("VXSPEAK") << true;
    QTest::newRow("other name") << QByteArray("vx") << QByteArray("vy") << false;
    QTest::newRow("prefix only") << QByteArray("vxSpeak") << QByteArray("vx") << false;
    // Only ASCII letters are folded; bytes outside ASCII must match exactly.
    QTest::newRow("non-ASCII letters keep their case")
        << QByteArray("\xc4x") << QByteArray("\xe4x") << false;
}

void DdeTest::namesMatchWithoutCase() {
    QFETCH(QByteArray, registered);
    QFETCH(QByteArray, asked);
    QFETCH(bool, found);
    auto server = startServer(registered);
    QVERIFY(server);
    DdeConversation conversation;
    // connect reports at once whether any server of that name answered the connection.
    QCOMPARE(conversation.connect(asked, "TeamCmd"), found);
    if (!found)
        return;
    QVERIFY(conversation.poke("foo", "x"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    // The callback sees the topic as the client sent it.
    QCOMPARE(m_recorder.of(TransactionType::Poke)[0].topic, QByteArray("TeamCmd"));
}

void DdeTest::nameEquals_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << QByteArray("teamcmd") << QByteArray("teamcmd") << true;
    QTest::newRow("mixed case") << QByteArray("TeamCmd") << QByteArray("teamcmd") << true;
    QTest::newRow("upper") << QByteArray("LISTEN") << QByteArray("listen") << true;
    QTest::newRow("longer") << QByteArray("listens") << QByteArray("listen") << false;
    QTest::newRow("empty and not") << QByteArray() << QByteArray("x") << false;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    // '@' and '`' differ only in bit 0x20, as upper and lower letters do, so folding must be
    // limited to letters.
    QTest::newRow("@ is not `") << QByteArray("@") << QByteArray("`") << false;
    QTest::newRow("Latin-1 letters differ") << QByteArray("\xc9") << QByteArray("\xe9") << false;
}

void DdeTest::nameEquals() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    // Checked both ways round, so the comparison must be symmetric.
    QCOMPARE(DdeServer::nameEquals(a, b), equal);
    QCOMPARE(DdeServer::nameEquals(b, a), equal);
}

void DdeTest::refusedTopicEndsConversation() {
    // Stored lower case; the client's "NOPE" matches through the lower-casing in the Recorder.
    m_recorder.refusedTopics = {"nope"};
    auto server = startServer("vx");
    QVERIFY(server);
    DdeConversation conversation;
    // Open at once; the refusal arrives as the server closing the socket.
    QVERIFY(conversation.connect("vx", "NOPE"));
    QTRY_VERIFY_WITH_TIMEOUT(!conversation.isConnected(), WaitMs);
    // Once closed, a poke fails and nothing reaches the callback.
    QVERIFY(!conversation.poke("foo", "lost"));
    QVERIFY(m_recorder.of(TransactionType::Poke).isEmpty());
}

void DdeTest::firstRegisteredServerWins_data() {
    QTest::addColumn<bool>("pythonFirst");
    QTest::newRow("other process registered first") << true;
    QTest::newRow("this process registered first") << false;
}

// Two processes register the same service; clients must reach whichever registered first.
void DdeTest::firstRegisteredServerWins() {
    QFETCH(bool, pythonFirst);
    std::unique_ptr<DdeServer> server;
    if (!pythonFirst) {
        server = startServer("mIRC");
        QVERIFY(server);
    }
    // The script prints a line starting with "ready" once its server is listening.
    auto python = std::make_unique<PythonPeer>(QStringList{"serve", "mIRC"});
    QVERIFY2(!python->waitForLine("ready").isEmpty(), python->errors().constData());
    if (pythonFirst) {
        server = startServer("mIRC");
        QVERIFY(server);
    }

    for (int i = 0; i < 3; ++i) {
        DdeConversation conversation;
        QVERIFY(conversation.connect("mIRC", "command"));
        QVERIFY(conversation.poke("foo", "/vx.imq2 " + QByteArray::number(i)));
        // The script prints each poke as "poke" followed by topic, item and data in hex, separated
        // by spaces.
        const QByteArray expected = "poke " + QByteArray("command").toHex() + ' ' +
                                    QByteArray("foo").toHex() + ' ' +
                                    QByteArray("/vx.imq2 " + QByteArray::number(i)).toHex();
        // In each row only the server registered first sees the pokes.
        if (pythonFirst)
            QCOMPARE(python->waitForLine(expected), expected);
        else
            QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), i + 1, WaitMs);
    }
    QCOMPARE(m_recorder.of(TransactionType::Poke).isEmpty(), pythonFirst);
    // A newline before "poke" matches any poke line after the first line of output.
    QCOMPARE(python->output().contains("\npoke "), pythonFirst);

    // When the first one ends, the next one is reached.
    if (pythonFirst) {
        python.reset();
    } else {
        server.reset();
    }
    // A fresh conversation finds the server that is left.
    DdeConversation conversation;
    QVERIFY(conversation.connect("mIRC", "command"));
    QVERIFY(conversation.poke("foo", "after"));
    if (pythonFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    } else {
        const QByteArray expected = "poke " + QByteArray("command").toHex() + ' ' +
                                    QByteArray("foo").toHex() + ' ' + QByteArray("after").toHex();
        QCOMPARE(python->waitForLine(expected), expected);
    }
}

void DdeTest::laterRegistrationIsTriedLaterWhateverTheClock() {
    // A live server whose file carries a time ahead of this registration's.
    QVERIFY(!DdeFolder::open().isEmpty());
    const QByteArray earlier = servicePath("vx.5");
    const int listener = makeSilentListener(earlier);
    QVERIFY(listener >= 0);
    setMtime(earlier, ::time(nullptr) + 3600);
    auto server = startServer("vx");
    QVERIFY(server);
    DdeConversation conversation;
    QVERIFY(conversation.connect("vx", "listen"));
    // accept4 succeeds only if the conversation connected to the silent listener, the earlier
    // registration; connect returned true without any answer from it.
    const int taken = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    QVERIFY(taken >= 0);
    ::close(taken);
    ::close(listener);
}

void DdeTest::staleSocketFilesAreRemoved() {
    QVERIFY(!DdeFolder::open().isEmpty());
    const QByteArray staleOld = servicePath("vx.11");
    const QByteArray staleUpper = servicePath("VX.12");
    const QByteArray plainFile = servicePath("vx.13");
    const QByteArray otherService = servicePath("vxspeak.14");
    // Two stale vx sockets in different letter case, a plain file with a vx name, and a stale
    // socket of another service.
    makeStaleSocket(staleOld);
    makeStaleSocket(staleUpper);
    makeStaleSocket(otherService);
    QFile(QFile::decodeName(plainFile)).open(QIODevice::WriteOnly);
    // Older than any live server, so they are tried first.
    setMtime(staleOld, 1000);
    setMtime(staleUpper, 1000);
    setMtime(plainFile, 1000);

    auto server = startServer("vx");
    QVERIFY(server);
    DdeConversation conversation;
    QVERIFY(conversation.connect("vx", "listen"));
    QVERIFY(conversation.poke("foo", "reached"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    // Both stale vx sockets are gone, whatever their letter case.
    QVERIFY(!QFile::exists(QFile::decodeName(staleOld)));
    QVERIFY(!QFile::exists(QFile::decodeName(staleUpper)));
    // Not a socket, or not this service: left alone.
    QVERIFY(QFile::exists(QFile::decodeName(plainFile)));
    QVERIFY(QFile::exists(QFile::decodeName(otherService)));

    // Only stale files: no conversation, and nothing left behind.
    server.reset();
    makeStaleSocket(staleOld);
    // With only a stale file the connect fails and the stale file is removed on the way.
    QVERIFY(!conversation.connect("vx", "listen"));
    QVERIFY(!QFile::exists(QFile::decodeName(staleOld)));
}

void DdeTest::sameServiceTwiceInOneProcessIsRefused() {
    auto first = startServer("vx");
    QVERIFY(first);
    // Names compare without case, so "VX" is the service already registered.
    QVERIFY(!first->registerService("VX"));
    // Fields in order: ok, format, item, data.
    DdeServer second([](const Transaction&) { return DdeServer::Reply{true, 1, {}, {}}; });
    // A second DdeServer object in the same process is refused the name as well.
    QVERIFY(!second.registerService("vx"));
    // The first keeps its socket and serves.
    DdeConversation conversation;
    QVERIFY(conversation.connect("vx", "launch"));
    QVERIFY(conversation.poke("foo", ""));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    // A file of an ended process that had this pid is taken over.
    first.reset();
    // No one listens on a file that carries this process's own pid, so registering takes it over.
    makeStaleSocket(servicePath("vx." + ownPid()));
    QVERIFY(second.registerService("vx"));
}

void DdeTest::pokeFailsAfterServerLeftAndReconnectReachesLaterServer() {
    auto server = startServer("mIRC");
    QVERIFY(server);
    DdeConversation conversation;
    QVERIFY(conversation.connect("mIRC", "command"));
    QVERIFY(conversation.poke("foo", "first"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);

    server.reset();
    // Noticed at once, before the event loop runs.
    QVERIFY(!conversation.isConnected());
    QVERIFY(!conversation.poke("foo", "lost"));
    // The caller's one reconnect finds nobody while no server runs ...
    QVERIFY(!conversation.connect("mIRC", "command"));
    QVERIFY(!conversation.poke("foo", "lost"));

    // ... and reaches a server started later.
    server = startServer("mIRC");
    QVERIFY(server);
    // A conversation that lost its server stays disconnected; a server started later is reached
    // only through a new connect.
    QVERIFY(!conversation.poke("foo", "needs a reconnect"));
    QVERIFY(conversation.connect("mIRC", "command"));
    QVERIFY(conversation.poke("foo", "second"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 2, WaitMs);
    QCOMPARE(m_recorder.of(TransactionType::Poke).last().data, QByteArray("second"));
}

void DdeTest::pokeFailsAfterServerProcessDied() {
    auto python = std::make_unique<PythonPeer>(QStringList{"serve", "vxSpeak"});
    // The ready line carries the path of the script's socket file after the prefix.
    const QByteArray ready = python->waitForLine("ready");
    QVERIFY2(!ready.isEmpty(), python->errors().constData());
    DdeConversation conversation;
    QVERIFY(conversation.connect("vxSpeak", "talk"));
    QVERIFY(conversation.poke("foo", "hello"));
    // Waits until the script has printed the poke, so the conversation was working before the
    // kill.
    QVERIFY(!python->waitForLine("poke").isEmpty());

    // A killed process gets no chance to remove its socket file.
    python->process().kill();
    QVERIFY(python->process().waitForFinished(WaitMs));
    QVERIFY(!conversation.poke("foo", "gone"));
    // The killed process left its socket file; the reconnect removes it.
    const QByteArray path = ready.mid(int(qstrlen("ready ")));
    QVERIFY(QFile::exists(QFile::decodeName(path)));
    QVERIFY(!conversation.connect("vxSpeak", "talk"));
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
}

void DdeTest::pokeOfClientThatEndsAtOnceIsServed() {
    // The single-instance hand-off: connect, poke, end, all before the server runs.
    auto server = startServer("vx");
    QVERIFY(server);
    {
        DdeConversation handOff;
        QVERIFY(handOff.connect("vx", "newIP"));
        QByteArray block("192.168.1.7");
        block.resize(128, '\0');
        QVERIFY(handOff.poke("foo", block));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    const Transaction poke = m_recorder.of(TransactionType::Poke)[0];
    QCOMPARE(poke.topic, QByteArray("newIP"));
    QCOMPARE(poke.data.size(), 128);
    // DdeFrame::text returns the data up to its first NUL, here the address without the zero fill.
    QCOMPARE(DdeFrame::text(poke.data), QByteArray("192.168.1.7"));
}

void DdeTest::everyFrameSentBeforeTheCloseIsServed_data() {
    QTest::addColumn<int>("pokes");
    QTest::addColumn<bool>("requestFirst");
    QTest::newRow("one poke") << 1 << false;
    QTest::newRow("five pokes") << 5 << false;
    QTest::newRow("a request, then five pokes") << 5 << true;
    QTest::newRow("two hundred pokes") << 200 << false;
}

void DdeTest::everyFrameSentBeforeTheCloseIsServed() {
    // A client that writes and closes without reading: the server's first answer fails
    // (EPIPE), and what arrived before the close must be served all the same, in order.
    QFETCH(int, pokes);
    QFETCH(bool, requestFirst);
    // A reply for vxchat makes the request produce an answer, whose write to the closed client is
    // the one that fails.
    m_recorder.replies["vxchat"] = replyBlock("x");
    auto server = startServer("vx");
    QVERIFY(server);
    const int client = rawConnect(servicePath("vx." + ownPid()));
    QVERIFY(client >= 0);
    // CONNECT, the optional request and every poke go out in one send, then the socket is closed
    // without reading.
    QByteArray stream = DdeFrame::connect("vxchat").encode();
    if (requestFirst)
        stream += DdeFrame::request(1, "foo").encode();
    for (int i = 0; i < pokes; ++i)
        stream += DdeFrame::poke(1, "foo", "line " + QByteArray::number(i) + '\0').encode();
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE in the test process.
    QCOMPARE(::send(client, stream.constData(), size_t(stream.size()), MSG_NOSIGNAL),
             ssize_t(stream.size()));
    ::close(client);

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), pokes, WaitMs);
    const QList<Transaction> served = m_recorder.of(TransactionType::Poke);
    for (int i = 0; i < pokes; ++i)
        QCOMPARE(DdeFrame::text(served[i].data), "line " + QByteArray::number(i));
    QCOMPARE(m_recorder.of(TransactionType::Request).size(), requestFirst ? 1 : 0);
    // Nothing more arrives later.
    QTest::qWait(100);
    QCOMPARE(m_recorder.of(TransactionType::Poke).size(), pokes);
}

void DdeTest::endConversationsClosesOpenConversations() {
    auto server = startServer("vx");
    QVERIFY(server);
    const int raw = rawConnect(servicePath("vx." + ownPid()));
    QVERIFY(raw >= 0);
    // A raw client and a DdeConversation each hold an open conversation before the server ends
    // them.
    const QByteArray connect = DdeFrame::connect("vxchat").encode();
    QCOMPARE(::send(raw, connect.constData(), size_t(connect.size()), MSG_NOSIGNAL),
             ssize_t(connect.size()));
    DdeConversation conversation;
    QVERIFY(conversation.connect("vx", "teamcmd"));
    // Two connects: the raw one with vxchat and the conversation with teamcmd.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Connect).size(), 2, WaitMs);

    // Unregistering first keeps new clients out while endConversations closes the two open ones.
    server->unregisterAll();
    server->endConversations();
    QTRY_VERIFY_WITH_TIMEOUT(peerClosed(raw), WaitMs);
    ::close(raw);
    QVERIFY(!conversation.poke("foo", "after the end"));
    // Gives a stray late poke time to arrive before checking that none was served.
    QTest::qWait(50);
    QVERIFY(m_recorder.of(TransactionType::Poke).isEmpty());
}

void DdeTest::pokesToPeerThatDoesNotReadNeverBlock() {
    QVERIFY(!DdeFolder::open().isEmpty());
    // The lower-case file name still matches "vxSpeak", since names compare without case.
    const int listener = makeSilentListener(servicePath("vxspeak.77"));
    QVERIFY(listener >= 0);
    DdeConversation conversation;
    QVERIFY(conversation.connect("vxSpeak", "talk"));
    const QByteArray block(255, 's');
    // Size of one encoded poke, to compare the accepted total with the channel's queue limit.
    const qsizetype frameSize = DdeFrame::poke(1, "foo", block).encode().size();
    int accepted = 0;
    // Far more than the socket and the queue take together; each poke returns at once.
    while (accepted < 20000 && conversation.poke("foo", block))
        ++accepted;
    // More bytes were accepted than the queue alone holds, so the kernel socket buffer filled
    // first and the queue after it.
    QVERIFY2(accepted * frameSize > DdeChannel::MaxQueuedBytes,
             qPrintable(QString::number(accepted)));
    // The loop ended on a failed poke, not on the count cap.
    QVERIFY(accepted < 20000);
    // The poke that overflowed the queue also ended the conversation.
    QVERIFY(!conversation.isConnected());
    ::close(listener);
}

void DdeTest::lateAnswerIsNotTakenForLaterRequest() {
    // A hand-made server that answers nothing until the second request, then both at once.
    QVERIFY(!DdeFolder::open().isEmpty());
    // A silent listener serves as the hand-made server; the notifiers below accept and read from
    // it.
    const int listener = makeSilentListener(servicePath("vx.78"));
    QVERIFY(listener >= 0);
    int peer = -1;
    DdeFrameReader reader;
    int requests = 0;
    QSocketNotifier accepting(listener, QSocketNotifier::Read);
    std::unique_ptr<QSocketNotifier> reading;
    connect(&accepting, &QSocketNotifier::activated, this, [&] {
        // Only one client is expected, so accepting stops after the first.
        peer = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        accepting.setEnabled(false);
        reading = std::make_unique<QSocketNotifier>(peer, QSocketNotifier::Read);
        connect(reading.get(), &QSocketNotifier::activated, this, [&] {
            char buffer[4096];
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            // End of stream or a read error stops reading for good.
            if (got <= 0) {
                reading->setEnabled(false);
                return;
            }
            // The reader keeps partial frames between reads; next() yields each whole frame.
            reader.feed(QByteArrayView(buffer, got));
            DdeFrame frame;
            while (reader.next(frame) == DdeFrameReader::Result::Frame) {
                // Only the second Request triggers answers; the first gets none.
                if (frame.type != DdeFrameType::Request || ++requests != 2)
                    continue;
                // Apart, so that the late answer is handled before the right one arrives.
                const QByteArray late = DdeFrame::dataReply(1, "vx", "first").encode();
                ::send(peer, late.constData(), size_t(late.size()), 0);
                // The right answer follows 100 ms later, after the client has read the late one.
                QTimer::singleShot(100, this, [&] {
                    const QByteArray answer = DdeFrame::dataReply(1, "vx", "second").encode();
                    ::send(peer, answer.constData(), size_t(answer.size()), 0);
                });
            }
        });
    });

    DdeConversation conversation;
    QVERIFY(conversation.connect("vx", "post"));
    // The first request gives up after 100 ms without an answer.
    QVERIFY(!conversation.request("foo", 100));
    const std::optional<QByteArray> reply = conversation.request("foo", WaitMs);
    QVERIFY(reply);
    // The late "first" was discarded rather than taken as the answer to the second request.
    QCOMPARE(*reply, QByteArray("second"));
    // The notifier goes before its descriptor is closed.
    reading.reset();
    ::close(peer);
    ::close(listener);
}

void DdeTest::badClientIsDroppedAndOthersServed_data() {
    // Rows marked connectFirst put the bad bytes into a conversation already open after a valid
    // CONNECT; the others are the first bytes the server sees.
    QTest::addColumn<bool>("connectFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("length over the limit, rest never sent")
        << true << QByteArray::fromHex("01000100020100");
    QTest::newRow("length 0") << true << QByteArray::fromHex("00000000");
    QTest::newRow("unknown type 7") << true << QByteArray::fromHex("0100000007");
    QTest::newRow("type 0") << true << QByteArray::fromHex("0100000000");
    QTest::newRow("a server's ACK") << true << QByteArray::fromHex("03000000040080");
    QTest::newRow("a second CONNECT") << true << DdeFrame::connect("listen").encode();
    QTest::newRow("poke item past the end") << true << QByteArray::fromHex("0600000002010009 6161");
    QTest::newRow("poke before CONNECT") << false << DdeFrame::poke(1, "foo", "x").encode();
    QTest::newRow("request before CONNECT") << false << DdeFrame::request(1, "foo").encode();
    QTest::newRow("oversize before CONNECT") << false << QByteArray::fromHex("ffffffff");
    QTest::newRow("text instead of frames") << false << QByteArray("GET / HTTP/1.0\r\n\r\n");
}

void DdeTest::badClientIsDroppedAndOthersServed() {
    QFETCH(bool, connectFirst);
    QFETCH(QByteArray, bytes);
    m_recorder.replies["post"] = replyBlock("10.0.0.9:27910");
    auto server = startServer("vx");
    QVERIFY(server);
    DdeConversation good;
    QVERIFY(good.connect("vx", "post"));

    // Connected directly to this process's socket file, skipping the name lookup.
    const int bad = rawConnect(servicePath("vx." + ownPid()));
    QVERIFY(bad >= 0);
    QByteArray sent = connectFirst ? DdeFrame::connect("vxchat").encode() : QByteArray();
    sent += bytes;
    // A valid poke after the bad bytes must not be served either.
    sent += DdeFrame::poke(1, "foo", "after").encode();
    QCOMPARE(::send(bad, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL),
             ssize_t(sent.size()));
    // The server must close the bad client's connection.
    QTRY_VERIFY_WITH_TIMEOUT(peerClosed(bad), WaitMs);
    ::close(bad);

    // The good conversation, opened before the bad client, is still answered.
    const std::optional<QByteArray> reply = good.request("foo", WaitMs);
    QVERIFY(reply);
    QCOMPARE(*reply, replyBlock("10.0.0.9:27910"));
    QVERIFY(m_recorder.of(TransactionType::Poke).isEmpty());
    // The only request served is the good conversation's.
    QCOMPARE(m_recorder.of(TransactionType::Request).size(), 1);
}

void DdeTest::framesSplitAcrossWritesAreServed() {
    auto server = startServer("vx");
    QVERIFY(server);
    const int client = rawConnect(servicePath("vx." + ownPid()));
    QVERIFY(client >= 0);
    // Fifteen bytes with a NUL inside; the data must arrive unchanged.
    const QByteArray data("\x84\x01 with \0 inside", 15);
    const QByteArray stream =
        DdeFrame::connect("teamcmd").encode() + DdeFrame::poke(1, "foo", data).encode();
    // One byte per send with the event loop run in between, so the server reads each frame in
    // pieces and must join them.
    for (char byte : stream) {
        QCOMPARE(::send(client, &byte, 1, MSG_NOSIGNAL), ssize_t(1));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.of(TransactionType::Poke).size(), 1, WaitMs);
    QCOMPARE(m_recorder.of(TransactionType::Poke)[0].data, data);
    QCOMPARE(m_recorder.of(TransactionType::Poke)[0].topic, QByteArray("teamcmd"));
    // The poke was acknowledged as processed.
    const QByteArray ack = DdeFrame::ack(DdeAckProcessed).encode();
    // Matching the whole peeked buffer means the ack is everything the server wrote back, the
    // CONNECT included.
    QTRY_COMPARE_WITH_TIMEOUT(peek(client, 64), ack, WaitMs);
    ::close(client);
}

void DdeTest::transactionsKeepOrderWhileCallbackRunsNestedLoop() {
    // A transaction may open a message box; its modal loop keeps serving the other
    // conversations, while this conversation's next frames wait their turn.
    bool nestedServed = false;
    // Served pokes by their data, and "request" for the request, in the order the callback ran.
    QList<QByteArray> order;
    // Declared before the server, so both outlive the callback that refers to them.
    DdeConversation conversation;
    DdeConversation other;
    DdeServer server([&](const Transaction& transaction) {
        const DdeServer::Reply reply{true, DdeFormatText, "vx", "answer"};
        if (transaction.type == TransactionType::Connect)
            return reply;
        // A request carries no data, which tells it apart from the pokes here.
        order.append(transaction.data.isEmpty() ? "request" : transaction.data);
        // While "first" is being handled, the same conversation sends "second".
        if (transaction.data == "first" && conversation.poke("foo", "second")) {
            // Later, so that "second" had its chance to be served out of turn first.
            QTimer::singleShot(50, this, [&] { other.poke("foo", "from other"); });
            // qWaitFor runs a nested event loop; the other conversation's poke must be served in
            // it while "second" waits its turn.
            nestedServed = QTest::qWaitFor([&] { return order.contains("from other"); }, WaitMs);
        }
        return reply;
    });
    QVERIFY(server.registerService("vx"));
    QVERIFY(conversation.connect("vx", "vxchat"));
    QVERIFY(other.connect("vx", "vxchat"));
    QVERIFY(conversation.poke("foo", "first"));
    QTRY_VERIFY_WITH_TIMEOUT(nestedServed, WaitMs);
    // The request is queued behind "second" and served after it.
    const std::optional<QByteArray> reply = conversation.request("foo", WaitMs);
    QVERIFY(reply);
    QCOMPARE(*reply, QByteArray("answer"));
    const QList<QByteArray> expected = {"first", "from other", "second", "request"};
    QCOMPARE(order, expected);
}

void DdeTest::pythonClientTalksToServer_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("topicSeen");
    // Rows cover a poke the callback accepts, one it refuses because mircchat is in
    // unservedTopics, a request with a table entry and one without.
    QTest::newRow("poke served") << QStringList{"poke", "vx", "NewIP", "foo", "10.0.0.9"}
                                 << QByteArray("ack 0x8000") << QByteArray("NewIP");
    QTest::newRow("poke not served") << QStringList{"poke", "VX", "mircchat", "foo", "Ann hi"}
                                     << QByteArray("ack 0x0") << QByteArray("mircchat");
    QTest::newRow("request answered")
        << QStringList{"request", "vx", "ADDRESS", "foo"}
        << QByteArray("data " + replyBlock("10.0.0.9:27910").toHex()) << QByteArray("ADDRESS");
    QTest::newRow("request without reply") << QStringList{"request", "vx", "listen", "foo"}
                                           << QByteArray("nodata") << QByteArray("listen");
}

void DdeTest::pythonClientTalksToServer() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, topicSeen);
    m_recorder.unservedTopics = {"mircchat"};
    m_recorder.replies["address"] = replyBlock("10.0.0.9:27910");
    auto server = startServer("vx");
    QVERIFY(server);
    PythonPeer python(arguments);
    QVERIFY2(python.finish(), python.errors().constData());
    QCOMPARE(python.output().trimmed(), expected);
    // Exactly two transactions: the Connect and the one under test.
    QCOMPARE(m_recorder.seen.size(), 2);
    QCOMPARE(m_recorder.seen[1].topic, topicSeen);
    QCOMPARE(m_recorder.seen[1].item, QByteArray("foo"));
    // The poke data is the argument's bytes exactly, with no terminator added.
    if (arguments[0] == "poke")
        QCOMPARE(m_recorder.seen[1].data, arguments[4].toUtf8());
}

void DdeTest::conversationPokesPythonServer() {
    // The script refuses conversations on the topic "other".
    PythonPeer python({"serve", "vxSpeak", "--refuse", "other"});
    QVERIFY2(!python.waitForLine("ready").isEmpty(), python.errors().constData());
    DdeConversation talk;
    // Service and topic in a different case from the script's.
    QVERIFY(talk.connect("VXSPEAK", "Talk"));
    QByteArray block("Ann: hello team");
    block.resize(255, '\0');
    QVERIFY(talk.poke("foo", block));
    const QByteArray expected = "poke " + QByteArray("Talk").toHex() + ' ' +
                                QByteArray("foo").toHex() + ' ' + block.toHex();
    QCOMPARE(python.waitForLine("poke"), expected);
    // waitForLine searches all output so far, so the earlier connect line is still found.
    QCOMPARE(python.waitForLine("connect"), "connect " + QByteArray("Talk").toHex());

    DdeConversation refused;
    QVERIFY(refused.connect("vxSpeak", "OTHER"));
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isConnected(), WaitMs);
    // A refused conversation does not affect the open one.
    QVERIFY(talk.isConnected());
}

void DdeTest::windowRegistryFindsCurrentTitleOnly() {
    const QString cls = "CTeamProxyDlg";
    {
        WindowRegistry registry(cls);
        QVERIFY(!WindowRegistry::exists(cls, "10.0.0.5:2791"));
        // Each setTitle replaces the previous title, so the old title is no longer found.
        QVERIFY(registry.setTitle("Tarnwick RULE!"));
        QVERIFY(WindowRegistry::exists(cls, "Tarnwick RULE!"));
        QVERIFY(registry.setTitle("10.0.0.5:2791"));
        QVERIFY(!WindowRegistry::exists(cls, "Tarnwick RULE!"));
        QVERIFY(WindowRegistry::exists(cls, "10.0.0.5:2791"));
        // The class name compares without case; the title must match whole.
        QVERIFY(WindowRegistry::exists("cteamproxydlg", "10.0.0.5:2791"));
        QVERIFY(!WindowRegistry::exists(cls, "10.0.0.5:2792"));
        QVERIFY(!WindowRegistry::exists(cls, "10.0.0.5"));
        QVERIFY(!WindowRegistry::exists("OtherClass", "10.0.0.5:2791"));
        registry.clear();
        QVERIFY(!WindowRegistry::exists(cls, "10.0.0.5:2791"));
        // A title set right before destruction must also vanish with the registry.
        QVERIFY(registry.setTitle(":0"));
    }
    QVERIFY(!WindowRegistry::exists(cls, ":0"));
    // QDir::System lists socket files too, so the folder holds no marker at all after the registry
    // is gone.
    QCOMPARE(QDir(QFile::decodeName(folder())).entryList(QDir::System | QDir::Files),
             QStringList());
}

void DdeTest::windowRegistryNames_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("other");
    // Every title must become a file name without a slash, and two different titles must never
    // share a file name.
    QTest::newRow("slash is not percent-escape") << "a/b"
                                                 << "a%2fb";
    QTest::newRow("percent") << "a%b"
                             << "a%25b";
    QTest::newRow("dots") << "1.2.3.4:5"
                          << "1.2.3.4:6";
    // Titles made only of dots must not become the special names "." or "..".
    QTest::newRow("leading dots") << ".."
                                  << "...";
    // Titles differing only in case stay different windows.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Ärger") << QString::fromUtf8("ärger");
}

void DdeTest::windowRegistryNames() {
    QFETCH(QString, title);
    QFETCH(QString, other);
    QVERIFY(!DdeFolder::windowFileName("C", title).contains('/'));
    QVERIFY(DdeFolder::windowFileName("C", title) != DdeFolder::windowFileName("C", other));
    WindowRegistry registry("C");
    QVERIFY(registry.setTitle(title));
    QVERIFY(WindowRegistry::exists("C", title));
    QVERIFY(!WindowRegistry::exists("C", other));
}

void DdeTest::windowRegistryReplacesStaleAndKeepsOthersMarker() {
    QVERIFY(!DdeFolder::open().isEmpty());
    // The marker is a socket file in the folder, named after class and title.
    const QByteArray marker = servicePath(DdeFolder::windowFileName("C", "10.0.0.5:2791"));
    // A copy that crashed left its marker: nobody is found, and the file goes.
    makeStaleSocket(marker);
    // A lookup finds no one behind the stale marker and removes it.
    QVERIFY(!WindowRegistry::exists("C", "10.0.0.5:2791"));
    QVERIFY(!QFile::exists(QFile::decodeName(marker)));

    // A stale marker left in place must not stop a new window from taking the title.
    makeStaleSocket(marker);
    WindowRegistry first("C");
    QVERIFY(first.setTitle("10.0.0.5:2791"));
    QVERIFY(WindowRegistry::exists("C", "10.0.0.5:2791"));
    // A second window with the same title takes the name over; the first one leaving
    // does not remove the second one's marker.
    WindowRegistry second("C");
    QVERIFY(second.setTitle("10.0.0.5:2791"));
    // The first window leaving does not remove the marker now owned by the second.
    first.clear();
    QVERIFY(WindowRegistry::exists("C", "10.0.0.5:2791"));
    second.clear();
    QVERIFY(!WindowRegistry::exists("C", "10.0.0.5:2791"));
}

// Another start of the program posts its request to the window it found: each message arrives
// once and whole after its writer closed; a look-up, a message over the limit and a writer that
// never finishes deliver nothing, and hold up nothing after them.
void DdeTest::windowRegistryTakesWhatIsPosted() {
    // The title must be set before posting, because posts find the window by class and title.
    WindowRegistry registry("C");
    QVERIFY(registry.setTitle("10.0.0.5:2791"));
    QList<QByteArray> received;
    // Each complete message is handed to the receiver once, in arrival order.
    registry.setReceiver([&received](const QByteArray& message) { received << message; });
    // Posting to a title no window holds fails at once.
    QVERIFY(!WindowRegistry::post("C", "10.0.0.5:2792", "front\n"));

    QVERIFY(WindowRegistry::exists("C", "10.0.0.5:2791"));
    QVERIFY(WindowRegistry::ownerPid("C", "10.0.0.5:2791") == ::getpid());
    QVERIFY(WindowRegistry::post("C", "10.0.0.5:2791", "front\n"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QList<QByteArray>{"front\n"}, WaitMs);

    // A blocking raw connection to the window's marker, for writers that do not follow the
    // protocol.
    auto connectRaw = [this] {
        const QByteArray path = servicePath(DdeFolder::windowFileName("C", "10.0.0.5:2791"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const int oversized = connectRaw();
    QVERIFY(oversized >= 0);
    // One byte over the limit, sent in full and then closed; it must deliver nothing.
    const QByteArray tooLong(WindowRegistry::kMaxMessage + 1, 'x');
    QCOMPARE(::send(oversized, tooLong.constData(), size_t(tooLong.size()), MSG_NOSIGNAL),
             ssize_t(tooLong.size()));
    ::close(oversized);
    const int unfinished = connectRaw();
    QVERIFY(unfinished >= 0);
    // A writer that sends four bytes and keeps the connection open.
    QCOMPARE(::send(unfinished, "laun", 4, MSG_NOSIGNAL), ssize_t(4));
    // A proper post is still delivered while the unfinished writer is pending.
    QVERIFY(WindowRegistry::post("C", "10.0.0.5:2791", "launch\n"));
    QTRY_COMPARE_WITH_TIMEOUT(received, (QList<QByteArray>{"front\n", "launch\n"}), WaitMs);
    // Waits past the message timeout, so the registry stops waiting for the unfinished writer
    // before it closes.
    QTest::qWait(WindowRegistry::kMessageTimeoutMs + 300);
    ::close(unfinished);
    QTest::qWait(200);
    // Neither the oversized message nor the unfinished one was delivered.
    QCOMPARE(received, (QList<QByteArray>{"front\n", "launch\n"}));
}

// A QCoreApplication without a GUI supplies the event loop that servers, notifiers and waits
// depend on.
QTEST_GUILESS_MAIN(DdeTest)
#include "DdeTest.moc"
