/*
 * Tests the message-of-the-day and counter worker threads against a loopback HTTP server, along
 * with the parser that splits a fetched document into an identifier and display lines. Each test
 * points the VX_WEB_BASE environment variable at the local WebServer and seeds its /motd.txt body.
 * It then starts a thread and waits until that thread's QPointer goes null. The MotdActions
 * callbacks record counter URLs and write into a chat log preset with one line. Results are read
 * from the log text, the counter list, the server's request list and theApp().m_strLastMotd, and a
 * flag notes whether any callback ran off the test's thread.
 */
#include "app/CTeamProxyApp.h"
#include "auxiliary/CCounterThread.h"
#include "auxiliary/CMotdThread.h"
#include "auxiliary/MotdDocument.h"
#include "auxiliary/WebEndpoints.h"
#include "irc/CChatLogEdit.h"

#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

namespace {

// A small HTTP/1.1 server on loopback: answers each request with the body stored for its
// path (404 for anything else) and remembers the paths asked for.
class WebServer : public QObject {
  public:
    WebServer() {
        // One newConnection signal can cover several waiting connections, so the pending queue is
        // drained in a loop; each socket deletes itself once either side closes it.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // With no port given, listen binds to a port the system picks, and base() reports that
        // port.
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen on loopback");
    }

    QString base() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    void put(const QByteArray& path, const QByteArray& body) { m_bodies.insert(path, body); }
    void clear() {
        m_bodies.clear();
        m_requests.clear();
    }
    QList<QByteArray> requests() const { return m_requests; }

  private:
    // Request bytes can arrive over several readyRead signals, so they pile up per socket until
    // the blank line ending the headers appears. The second space-separated field is then the
    // path, e.g. "GET /motd.txt HTTP/1.1" gives "/motd.txt". Any request body is ignored, unknown
    // paths get 404 with a short body, and the connection closes after one reply.
    void serve(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n"))
            return;
        const QByteArray path = pending.split(' ').value(1);
        m_pending.remove(socket);
        m_requests << path;
        const bool found = m_bodies.contains(path);
        const QByteArray body = m_bodies.value(path, "not here");
        socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: text/plain\r\nConnection: close\r\n") +
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_bodies;
    // Partial request bytes per socket; an entry is dropped as soon as a full header block has
    // been seen.
    QHash<QTcpSocket*, QByteArray> m_pending;
    // Paths in arrival order, kept until clear(); tests compare this list to prove how many
    // requests a thread made and to which path.
    QList<QByteArray> m_requests;
};

// A port on loopback where nothing listens.
quint16 closedPort() {
    // Binding and then closing frees a port the system just handed out, so a connection to it is
    // refused unless something else takes it in between.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The identifier 42 follows the comma on the first line; the whole document minus its final line
// break is what the log shows.
const QByteArray kDocument = "MOTD, 42\nWelcome to the new season.\nPlay fair.\n";

} // namespace

class MotdTest : public QObject {
    Q_OBJECT
  private:
    WebServer m_web;
    CChatLogEdit m_log;
    QStringList m_counters;
    // Once any callback runs on a thread other than the test object's, this stays true until
    // init() resets it.
    bool m_offMainThread = false;

    MotdActions actions() {
        // Each of the three callbacks runs this check first, in the MotdActions order: counter
        // URL, append to the log, prepend to the log.
        auto onMain = [this] {
            m_offMainThread = m_offMainThread || QThread::currentThread() != thread();
        };
        return MotdActions{
            [this, onMain](const QString& url) {
                onMain();
                m_counters << url;
            },
            [this, onMain](const QString& text) {
                onMain();
                m_log.AppendLine(text);
            },
            [this, onMain](const QString& text) {
                onMain();
                m_log.PrependText(text);
            },
        };
    }

    // Runs one message-of-the-day thread to its end.
    bool runMotd(bool forced) {
        QPointer<CMotdThread> thread = CMotdThread::Start(forced, actions());
        // qWaitFor keeps the event loop running, so the server and any queued callbacks are
        // serviced while waiting; after 20 seconds it returns false, and the caller's QVERIFY
        // fails.
        return QTest::qWaitFor([&] { return thread.isNull(); }, 20000);
    }

  private slots:
    // Set once before any test as well as in init(), because some rows of failedRequestEndsQuietly
    // point the variable elsewhere.
    void initTestCase() { qputenv("VX_WEB_BASE", m_web.base().toUtf8()); }

    // The stored identifier is emptied so that the first run of each test counts as a new message.
    void init() {
        qputenv("VX_WEB_BASE", m_web.base().toUtf8());
        m_web.clear();
        m_web.put("/motd.txt", kDocument);
        m_log.setPlainText(QStringLiteral("(Bob joined)"));
        m_counters.clear();
        m_offMainThread = false;
        theApp().m_strLastMotd.clear();
    }

    void parseMotd_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QStringList>("lines");
        const QString x1023(1023, u'x');
        QTest::newRow("header and message")
            << kDocument << "42"
            << QStringList{"MOTD, 42", "Welcome to the new season.", "Play fair."};
        QTest::newRow("no comma: the whole line")
            << QByteArray("Season two\nhi") << "Season two" << QStringList{"Season two", "hi"};
        // Only the first comma splits, so "MOTD,a, b" gives the identifier "a, b".
        QTest::newRow("after the first comma only")
            << QByteArray("MOTD,a, b") << "a, b" << QStringList{"MOTD,a, b"};
        // Trailing spaces, tabs and CRs are trimmed from each line and from the identifier, while
        // leading blanks survive; a final line break adds no empty line.
        QTest::newRow("CR LF and trailing blanks")
            << QByteArray("MOTD,  7 \t\r\nline one  \r\n\r\n  indented\r\n") << "7"
            << QStringList{"MOTD,  7", "line one", "", "  indented"};
        // An empty document gives an empty identifier and a single empty line.
        QTest::newRow("empty document") << QByteArray() << "" << QStringList{""};
        QTest::newRow("comma at the end") << QByteArray("MOTD,  \n") << "" << QStringList{"MOTD,"};
        // A 2500-character line is cut into pieces of at most 1023 characters: 1023 + 1023 + 454 =
        // 2500.
        QTest::newRow("long line in pieces")
            << "h,1\n" + QByteArray(2500, 'x') + "\nend\n"
            << "1" << QStringList{"h,1", x1023, x1023, QString(454, u'x'), "end"};
        // A line of exactly 1023 characters followed by blanks and CR LF yields one piece, with no
        // empty piece after it.
        QTest::newRow("a full piece and its line end")
            << "h,1\n" + QByteArray(1023, 'x') + "   \r\nend"
            << "1" << QStringList{"h,1", x1023, "end"};
        QTest::newRow("Windows-1252")
            << QByteArray("MOTD,\xe9t\xe9\n\x93quoted\x94") << QStringLiteral("\u00e9t\u00e9")
            << QStringList{QStringLiteral("MOTD,\u00e9t\u00e9"),
                           QStringLiteral("\u201cquoted\u201d")};
        QTest::newRow("UTF-8 with a byte order mark")
            << QByteArray("\xef\xbb\xbfMOTD,\xc3\xa9t\xc3\xa9") << QStringLiteral("\u00e9t\u00e9")
            << QStringList{QStringLiteral("MOTD,\u00e9t\u00e9")};
    }
    void parseMotd() {
        QFETCH(QByteArray, document);
        QFETCH(QString, identifier);
        QFETCH(QStringList, lines);
        const MotdDocument parsed = ParseMotd(document);
        QCOMPARE(parsed.identifier, identifier);
        QCOMPARE(parsed.lines, lines);
    }

    void showsTheMessage_data() {
        QTest::addColumn<QString>("lastMotd");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("counterFires");
        QTest::addColumn<QString>("log");
        const QString message = QStringLiteral("MOTD, 42\nWelcome to the new season.\nPlay fair.");
        // At start-up a new identifier puts the message, a blank line, and then the earlier log
        // text; the same identifier shows nothing. A forced run always appends after a blank line.
        // The counter fires only when the stored value differs from "42", so a stored "MOTD, 42"
        // counts as new.
        QTest::newRow("first start: above the earlier lines")
            << QString() << false << true << message + "\n\n(Bob joined)";
        QTest::newRow("new message at start-up")
            << "41" << false << true << message + "\n\n(Bob joined)";
        QTest::newRow("same message at start-up: nothing")
            << "42" << false << false << "(Bob joined)";
        QTest::newRow("identifiers differ in case")
            << "MOTD, 42" << false << true << message + "\n\n(Bob joined)";
        QTest::newRow("menu, same message: appended after an empty line")
            << "42" << true << false << "(Bob joined)\n\n" + message;
        QTest::newRow("menu, new message") << "41" << true << true << "(Bob joined)\n\n" + message;
    }
    void showsTheMessage() {
        QFETCH(QString, lastMotd);
        QFETCH(bool, forced);
        QFETCH(bool, counterFires);
        QFETCH(QString, log);
        theApp().m_strLastMotd = lastMotd;
        QVERIFY(runMotd(forced));
        // Every row makes exactly one request and ends with 42 stored as the last identifier.
        QCOMPARE(m_web.requests(), QList<QByteArray>{"/motd.txt"});
        QCOMPARE(m_log.toPlainText(), log);
        QCOMPARE(m_counters,
                 counterFires ? QStringList{webendpoints::NewMotdCounterUrl()} : QStringList());
        QCOMPARE(theApp().m_strLastMotd, QStringLiteral("42"));
        QVERIFY(!m_offMainThread);
    }

    // The first start-up run stores 42 and fires the counter once. The second run fetches again,
    // making two requests, but leaves the log and the counter list unchanged.
    void secondStartWithTheSameMessageShowsNothing() {
        QVERIFY(runMotd(false));
        const QString afterFirst = m_log.toPlainText();
        QCOMPARE(m_counters.size(), 1);
        QVERIFY(runMotd(false));
        QCOMPARE(m_log.toPlainText(), afterFirst);
        QCOMPARE(m_counters.size(), 1);
        QCOMPARE(m_web.requests().size(), 2);
    }

    void failedRequestEndsQuietly_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("nothing listens")
            << QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) << kDocument;
        QTest::newRow("not found") << QString() << QByteArray();
        QTest::newRow("far too long")
            << QString() << "MOTD, 43\n" + QByteArray(CMotdThread::kMaxDocumentBytes, 'x');
    }
    void failedRequestEndsQuietly() {
        QFETCH(QString, base);
        QFETCH(QByteArray, document);
        if (!base.isEmpty())
            qputenv("VX_WEB_BASE", base.toUtf8());
        m_web.clear();
        if (!document.isEmpty())
            m_web.put("/motd.txt", document);
        // Each failure is tried both at start-up and forced; neither may touch the log, the
        // counters or the stored identifier.
        for (bool forced : {false, true}) {
            QVERIFY(runMotd(forced));
            QCOMPARE(m_log.toPlainText(), QStringLiteral("(Bob joined)"));
            QVERIFY(m_counters.isEmpty());
            QCOMPARE(theApp().m_strLastMotd, QString());
        }
    }

    void counterRequestsItsUrlAndEnds_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("start-up") << webendpoints::StartupCounterUrl();
        QTest::newRow("new message") << webendpoints::NewMotdCounterUrl();
        QTest::newRow("launch") << webendpoints::LaunchCounterUrl();
    }
    void counterRequestsItsUrlAndEnds() {
        QFETCH(QString, url);
        // Every counter URL must sit under the current base, which init() set to the local server.
        QVERIFY(url.startsWith(m_web.base() + QStringLiteral("/counter/count.exe?df=")));
        // The server sees the path plus query in the request line, so the body is stored under
        // that encoded form.
        const QByteArray path = QUrl(url).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        m_web.put(path, "1234");
        QPointer<CCounterThread> thread = CCounterThread::Start(url);
        QVERIFY(QTest::qWaitFor([&] { return thread.isNull(); }, 20000));
        QCOMPARE(m_web.requests(), QList<QByteArray>{path});
    }

    void counterWithoutAServerEnds() {
        // Only checks that the counter thread ends when its connection is refused.
        QPointer<CCounterThread> thread = CCounterThread::Start(
            QStringLiteral("http://127.0.0.1:%1/counter/count.exe?df=vx_start.dat")
                .arg(closedPort()));
        QVERIFY(QTest::qWaitFor([&] { return thread.isNull(); }, 20000));
    }
};

QTEST_MAIN(MotdTest)
#include "MotdTest.moc"
