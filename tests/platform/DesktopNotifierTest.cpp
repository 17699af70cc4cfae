// Desktop notifications over a real session bus (a private one: this test runs under
// dbus-run-session) to a notification service that records what it is sent.

#include "platform/DesktopNotifier.h"
#include "../support/FakeNotificationService.h"

#include <QTemporaryDir>
#include <QTest>

class DesktopNotifierTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("run under dbus-run-session: the test needs a session bus of its own");
    }

    void notificationReachesTheService() {
        FakeNotificationService service({QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(service.start());
        DesktopNotifier notifier;
        // A burst before the service has said what it reads: only the newest line is shown.
        notifier.Notify(QStringLiteral("Vexbridge: team chat"), QStringLiteral("-amy- first"));
        notifier.Notify(QStringLiteral("Vexbridge: team chat"),
                        QStringLiteral("-amy- <b>hi</b> & co"));
        QTRY_COMPARE(service.received().size(), 1);
        const FakeNotificationService::Notification first = service.received().at(0);
        QCOMPARE(first.appName, QStringLiteral("Vexbridge"));
        QCOMPARE(first.summary, QStringLiteral("Vexbridge: team chat"));
        // The service reads markup: the teammate's text stays text.
        QCOMPARE(first.body, QStringLiteral("-amy- &lt;b&gt;hi&lt;/b&gt; &amp; co"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("vexbridge"));
        // The next line replaces the bubble the service said it showed.
        QTest::qWait(100);
        notifier.Notify(QStringLiteral("Vexbridge: team chat"), QStringLiteral("-amy- again"));
        QTRY_COMPARE(service.received().size(), 2);
        QCOMPARE(service.received().at(1).replacesId, 101u);
        QCOMPARE(service.received().at(1).body, QStringLiteral("-amy- again"));
        QCOMPARE(service.capabilityQuestions(), 1);
    }

    void serviceWithoutMarkupGetsTheTextAsItIs() {
        FakeNotificationService service({QStringLiteral("body")});
        QVERIFY(service.start());
        DesktopNotifier notifier;
        notifier.Notify(QStringLiteral("s"), QStringLiteral("a <i>b</i>"));
        QTRY_COMPARE(service.received().size(), 1);
        QCOMPARE(service.received().at(0).body, QStringLiteral("a <i>b</i>"));
        notifier.Notify(QStringLiteral("s"), QStringLiteral("a <i>b</i> & c"));
        QTRY_COMPARE(service.received().size(), 2);
        QCOMPARE(service.received().at(1).body, QStringLiteral("a <i>b</i> & c"));
    }

    void withoutServiceNothingHappensUntilOneStarts() {
        DesktopNotifier notifier;
        notifier.Notify(QStringLiteral("s"), QStringLiteral("nobody hears this"));
        QTest::qWait(200);
        FakeNotificationService service({QStringLiteral("body")});
        QVERIFY(service.start());
        notifier.Notify(QStringLiteral("s"), QStringLiteral("now someone does"));
        QTRY_COMPARE(service.received().size(), 1);
        QCOMPARE(service.received().at(0).summary, QStringLiteral("s"));
        QCOMPARE(service.received().at(0).replacesId, 0u);
    }

    // Without a bus address the program starts no bus of its own and sends nothing.
    void withoutSessionBusNothingIsSent() {
        FakeNotificationService service({QStringLiteral("body")});
        QVERIFY(service.start());
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir empty;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", empty.path().toLocal8Bit());
        DesktopNotifier notifier;
        notifier.Notify(QStringLiteral("s"), QStringLiteral("b"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QTest::qWait(300);
        QCOMPARE(service.received().size(), 0);
    }
};

QTEST_MAIN(DesktopNotifierTest)
#include "DesktopNotifierTest.moc"
