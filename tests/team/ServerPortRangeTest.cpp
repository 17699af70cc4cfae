#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/TeamProxyCore.h"
#include "irc/DdeServerCallback.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

// A game server whose port is out of the Port edit's range (0 to 65535) must not be taken from a
// teammate's post, from the IRC script or from chat: the window would then stop on the "integer
// between 0 and 65535" box at every later read of its controls, which every local IPC transaction
// and every hello does.
class ServerPortRangeTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        CTeamProxyApp& app = theApp();
        app.m_strNick = QStringLiteral("Nick");
        app.m_strPassword = QStringLiteral("marzipo");
        app.m_strServerAddr = QStringLiteral("127.0.0.1");
        app.m_nServerPort = 27910;
        core = std::make_unique<TeamProxyCore>(QString(), QHostAddress(QHostAddress::LocalHost));
        dlg = std::make_unique<CTeamProxyDlg>(*core);
        boxes.clear();
        // Closes any modal box that opens, and notes its text.
        watchdog.setInterval(10);
        connect(&watchdog, &QTimer::timeout, this, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                boxes.append(box->findChild<QObject*>(QStringLiteral("qt_msgbox_label"))
                                 ->property("text")
                                 .toString());
                box->close();
            }
        });
        watchdog.start();
    }

    void cleanup() {
        watchdog.stop();
        watchdog.disconnect();
        dlg.reset();
        core.reset();
    }

    void post_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("host");
        QTest::addColumn<unsigned>("port");
        QTest::newRow("in range") << "bob 10.0.0.5:27911"
                                  << "10.0.0.5" << 27911u;
        QTest::newRow("highest") << "bob 10.0.0.5:65535"
                                 << "10.0.0.5" << 65535u;
        QTest::newRow("one over") << "bob 10.0.0.5:65536"
                                  << "127.0.0.1" << 27910u;
        QTest::newRow("99999") << "bob 10.0.0.5 99999"
                               << "127.0.0.1" << 27910u;
        QTest::newRow("ten digits") << "bob 10.0.0.5:4294967295"
                                    << "127.0.0.1" << 27910u;
    }

    // TC_POST over a link goes through TakeOverPost.
    void post() {
        QFETCH(QString, payload);
        QFETCH(QString, host);
        QFETCH(unsigned, port);
        core->TakeOverPost(payload);
        theApp().BuildIdentity();
        QCOMPARE(boxes, QStringList());
        QCOMPARE(core->m_strServerHost, host);
        QCOMPARE(core->m_nPort, port);
    }

    void addressPoke_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("taken");
        QTest::newRow("in range") << QByteArray("bob 10.0.0.5:27911") << true;
        QTest::newRow("one over") << QByteArray("bob 10.0.0.5:65536") << false;
        QTest::newRow("negative") << QByteArray("bob 10.0.0.5:-1") << false;
    }

    // The IRC script's "address" poke.
    void addressPoke() {
        QFETCH(QByteArray, data);
        QFETCH(bool, taken);
        DdeServer::Transaction poke;
        poke.type = DdeServer::TransactionType::Poke;
        poke.topic = "address";
        poke.data = data + '\0';
        QCOMPARE(DdeServerCallback(*core, poke).ok, taken);
        theApp().BuildIdentity();
        QCOMPARE(boxes, QStringList());
        QCOMPARE(core->m_nPort, taken ? 27911u : 27910u);
    }

    // A chat line that names such a server is chat, not a captured server.
    void chatLine() {
        QVERIFY(!core->CaptureServer(QStringLiteral("10.0.0.5 99999")));
        QVERIFY(core->CaptureServer(QStringLiteral("10.0.0.5 27911")));
        theApp().BuildIdentity();
        QCOMPARE(boxes, QStringList());
        QCOMPARE(core->m_nPort, 27911u);
    }

  private:
    std::unique_ptr<TeamProxyCore> core;
    std::unique_ptr<CTeamProxyDlg> dlg;
    QTimer watchdog;
    QStringList boxes;
};

QTEST_MAIN(ServerPortRangeTest)
#include "ServerPortRangeTest.moc"
