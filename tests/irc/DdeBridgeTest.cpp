#include "irc/DdeBridge.h"

#include <QTest>

// What a command line for the IRC script is made of.
class DdeBridgeTest : public QObject {
    Q_OBJECT

  private slots:
    void mircLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Windows-1252 as before") << QStringLiteral("/vx.vxchat -amy- café €5")
                                                << QByteArray("/vx.vxchat -amy- caf\xe9 \x80"
                                                              "5");
        QTest::newRow("any alphabet as typed")
            << QStringLiteral("/vx.vxchat -amy- Привет 日本")
            << QByteArray("\xEF\xBB\xBF") + QStringLiteral("/vx.vxchat -amy- Привет 日本").toUtf8();
        // Other copies' scripts and Windows copies read team messages' bytes as they are.
        QTest::newRow("team message keeps its bytes")
            << QStringLiteral("/vx.teamcmd Bob_irc €-amy- Привет")
            << QByteArray("/vx.teamcmd Bob_irc \x80-amy- ??????");
    }
    void mircLine() {
        QFETCH(QString, line);
        QFETCH(QByteArray, bytes);
        QCOMPARE(DdeBridge::MircLine(line), bytes);
    }
};

QTEST_GUILESS_MAIN(DdeBridgeTest)
#include "DdeBridgeTest.moc"
