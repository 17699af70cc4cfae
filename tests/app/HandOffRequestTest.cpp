// What another start of the program posts to the running copy's window, and what the running
// copy makes of it: any program of the user may post there, so only the three forms count.

#include "app/HandOffRequest.h"

#include <QtTest>

// Registers the enum with the meta-type system, so that a data column can hold it and QFETCH can
// read it back.
Q_DECLARE_METATYPE(HandOffRequest::Kind)

class HandOffRequestTest : public QObject {
    Q_OBJECT

  private slots:
    // On rows that are refused, the kind and server columns only fill the row, because decode
    // returns before comparing them.
    void decode_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("understood");
        QTest::addColumn<HandOffRequest::Kind>("kind");
        QTest::addColumn<QString>("server");
        // Front also serves as the filler kind in the rows that are refused.
        const auto front = HandOffRequest::Kind::Front;
        const auto launch = HandOffRequest::Kind::Launch;
        QTest::newRow("front") << QByteArray("front\n") << true << front << QString();
        QTest::newRow("launch") << QByteArray("launch\n") << true << launch << QString();
        QTest::newRow("launch at a server")
            << QByteArray("launch 10.0.0.5:27910\n") << true << launch << "10.0.0.5:27910";
        // The accepted forms are an exact lower-case word, followed by a blank and a server for
        // launch, on one line that ends in a newline.
        QTest::newRow("no line end") << QByteArray("front") << false << front << QString();
        QTest::newRow("empty") << QByteArray() << false << front << QString();
        QTest::newRow("empty line") << QByteArray("\n") << false << front << QString();
        QTest::newRow("letter case") << QByteArray("FRONT\n") << false << front << QString();
        QTest::newRow("longer word") << QByteArray("frontal\n") << false << front << QString();
        // A launch with its blank but nothing after it counts as neither form; a bare "launch\n"
        // is a launch with an empty server.
        QTest::newRow("blank, no server") << QByteArray("launch \n") << false << front << QString();
        QTest::newRow("two lines")
            << QByteArray("launch 1.2.3.4:1\nfront\n") << false << front << QString();
        QTest::newRow("control character")
            << QByteArray("launch 1.2.3.4\t:1\n") << false << front << QString();
        QTest::newRow("not UTF-8")
            << QByteArray("launch \xff\xfe\n") << false << front << QString();
        // The explicit length keeps the bytes after the embedded zero, which a plain C-string
        // constructor would stop at.
        QTest::newRow("zero byte")
            << QByteArray("launch 1.2.3.4\0:1\n", 19) << false << front << QString();
    }
    void decode() {
        QFETCH(QByteArray, message);
        QFETCH(bool, understood);
        QFETCH(HandOffRequest::Kind, kind);
        QFETCH(QString, server);
        const std::optional<HandOffRequest> request = HandOffRequest::Decode(message);
        // A refused message gives no request at all, not a request of some default kind.
        QCOMPARE(request.has_value(), understood);
        if (!request)
            return;
        QCOMPARE(request->kind, kind);
        QCOMPARE(request->server, server);
    }

    // Whatever Encode writes must decode back to the same kind and the same server text.
    void whatIsPostedIsUnderstood_data() {
        QTest::addColumn<QString>("server");
        // An empty server has to round-trip as well, just as "launch\n" decodes to an empty
        // server.
        QTest::newRow("the Server field's") << QString();
        QTest::newRow("dotted") << QStringLiteral("192.168.10.20:27911");
        // A server that is not ASCII must come through the UTF-8 check on decoding.
        QTest::newRow("not ASCII") << QStringLiteral(u"h\u00f6st:1");
    }
    void whatIsPostedIsUnderstood() {
        QFETCH(QString, server);
        const std::optional<HandOffRequest> launch =
            HandOffRequest::Decode(HandOffRequest::Launch(server).Encode());
        QVERIFY(launch);
        QCOMPARE(launch->kind, HandOffRequest::Kind::Launch);
        QCOMPARE(launch->server, server);
        const std::optional<HandOffRequest> front =
            HandOffRequest::Decode(HandOffRequest::Front().Encode());
        QVERIFY(front);
        QCOMPARE(front->kind, HandOffRequest::Kind::Front);
    }
};

QTEST_MAIN(HandOffRequestTest)
#include "HandOffRequestTest.moc"
