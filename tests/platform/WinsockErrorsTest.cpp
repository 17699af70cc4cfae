/*
 * Tests the winsock helpers. FromErrno turns an errno value into a WinSock code. Describe gives
 * plain words followed by the code's name in brackets, and ErrorName gives that name or an empty
 * string. A code with no name is described by the system's own text alone.
 */
#include "platform/WinsockErrors.h"

#include <QTest>

#include <cerrno>

class WinsockErrorsTest : public QObject {
    Q_OBJECT
  private slots:
    void describeSaysWhatHappenedThenTheName_data() {
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("text");

        QTest::newRow("port taken")
            << EADDRINUSE << QStringLiteral("the address is already in use [WSAEADDRINUSE]");
        QTest::newRow("reset") << ECONNRESET
                               << QStringLiteral("the connection was reset by the other side "
                                                 "[WSAECONNRESET]");
        QTest::newRow("refused") << ECONNREFUSED
                                 << QStringLiteral("the connection was refused: nothing listens "
                                                   "on that port [WSAECONNREFUSED]");
        QTest::newRow("no answer")
            << ETIMEDOUT << QStringLiteral("the other side did not answer in time [WSAETIMEDOUT]");
        QTest::newRow("address not here")
            << EADDRNOTAVAIL
            << QStringLiteral("the address is not one of this computer's [WSAEADDRNOTAVAIL]");
        QTest::newRow("unreachable")
            << EHOSTUNREACH
            << QStringLiteral("the other computer cannot be reached [WSAEHOSTUNREACH]");
        // WinSock has no name for it: the system's words alone, never another code's name.
        QTest::newRow("no name") << EIO << qt_error_string(EIO);
        QTest::newRow("no name, where a resolver code would be") << EPERM << qt_error_string(EPERM);
    }
    void describeSaysWhatHappenedThenTheName() {
        QFETCH(int, err);
        QFETCH(QString, text);
        QCOMPARE(winsock::Describe(winsock::FromErrno(err)), text);
    }

    // Every code that has a name has words of its own before it.
    void everyNamedCodeHasWords() {
        // Scans the WinSock error range; codes without a name are skipped, since they have no
        // bracketed tail to check.
        for (int code = 10000; code <= 11004; ++code) {
            const QString name = winsock::ErrorName(code);
            if (name.isEmpty())
                continue;
            const QString text = winsock::Describe(code);
            QVERIFY2(text.endsWith(QStringLiteral(" [") + name + u']'), qPrintable(text));
            // The three extra characters are the space, '[' and ']': from "the address is already
            // in use [WSAEADDRINUSE]" this leaves "the address is already in use".
            const QString words = text.left(text.size() - name.size() - 3);
            // The words must be present and must hold no WSA name of their own.
            QVERIFY2(!words.isEmpty() && !words.contains(QStringLiteral("WSA")), qPrintable(text));
        }
        // The host-not-found code's full text is pinned as well.
        QCOMPARE(winsock::Describe(winsock::kHostNotFound),
                 QStringLiteral("no computer of that name was found [WSAHOST_NOT_FOUND]"));
    }
};

QTEST_GUILESS_MAIN(WinsockErrorsTest)
#include "WinsockErrorsTest.moc"
