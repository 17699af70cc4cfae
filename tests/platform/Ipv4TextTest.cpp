/*
 * Checks that StrictIPv4 accepts only four decimal parts of 0 to 255 joined by dots, and gives a
 * null address for every other text, including the short, octal, hexadecimal and signed forms that
 * the C library's own parser would take.
 */
#include "platform/Ipv4Text.h"

#include <QTest>

class Ipv4TextTest : public QObject {
    Q_OBJECT

  private slots:
    void strict_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // empty: no address
        QTest::newRow("plain") << "10.0.0.5"
                               << "10.0.0.5";
        QTest::newRow("edges") << "0.0.0.0"
                               << "0.0.0.0";
        QTest::newRow("largest") << "255.255.255.255"
                                 << "255.255.255.255";
        QTest::newRow("part past 255") << "10.0.0.256"
                                       << "";
        QTest::newRow("three parts, which the C library widens") << "1.2.3"
                                                                 << "";
        QTest::newRow("trailing dot") << "1.2.3."
                                      << "";
        QTest::newRow("letters") << "a.b.c.d"
                                 << "";
        QTest::newRow("leading zero, which the C library reads as octal") << "10.0.0.010"
                                                                          << "";
        QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                     << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "";
        QTest::newRow("blank inside") << "1.2. 3.4"
                                      << "";
        QTest::newRow("sign") << "+1.2.3.4"
                              << "";
        // Empty input is refused like any other malformed text.
        QTest::newRow("empty") << ""
                               << "";
    }
    void strict() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        const QHostAddress parsed = StrictIPv4(text);
        // A null result becomes an empty string, so refused rows compare against their empty
        // column; an accepted one is compared in QHostAddress's text form, which for these rows
        // equals the input.
        QCOMPARE(parsed.isNull() ? QString() : parsed.toString(), address);
    }
};

QTEST_APPLESS_MAIN(Ipv4TextTest)
#include "Ipv4TextTest.moc"
