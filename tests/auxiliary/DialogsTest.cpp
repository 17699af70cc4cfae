#include "auxiliary/CAboutDlg.h"
#include "auxiliary/CConnectDlg.h"
#include "auxiliary/CEmailDlg.h"
#include "auxiliary/CPreferencesDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // The program registers its pictures when the main window starts.
    void initTestCase() { Q_INIT_RESOURCE(vexbridge); }

    void fixedSizeAndTitles_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("Preferences")
            << "preferences"
            << "Preferences" << QStringList{"1",    "2",    "1018", "1019", "1029", "1045", "1046",
                                            "1047", "1050", "1054", "1055", "1056", "1057", "1059"};
        QTest::newRow("Connect") << "connect"
                                 << "Connect" << QStringList{"1", "2", "1062"};
        QTest::newRow("About") << "about"
                               << "About VX" << QStringList{"1", "1071"};
        QTest::newRow("Email") << "email"
                               << "Email" << QStringList{"1", "2", "1061"};
    }
    void fixedSizeAndTitles() {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QStringList, ids);
        std::unique_ptr<QDialog> dlg;
        if (which == u"preferences")
            dlg = std::make_unique<CPreferencesDlg>();
        else if (which == u"connect")
            dlg = std::make_unique<CConnectDlg>();
        else if (which == u"about")
            dlg = std::make_unique<CAboutDlg>();
        else
            dlg = std::make_unique<CEmailDlg>();
        QCOMPARE(dlg->windowTitle(), title);
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        const QRect frame(QPoint(0, 0), dlg->size());
        for (const QString& id : ids) {
            auto* control = dlg->findChild<QWidget*>(id);
            QVERIFY2(control, qPrintable(id));
            QVERIFY2(frame.contains(control->geometry()), qPrintable(id));
        }
    }

    void connectReturnsTheTypedAddress() {
        CConnectDlg dlg;
        dlg.show();
        auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("1062"));
        QVERIFY(edit->text().isEmpty());
        QTest::keyClicks(edit, QStringLiteral("10.0.0.7"));
        // Enter in the edit presses the default button, "Connect".
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strAddress, QStringLiteral("10.0.0.7"));
        QCOMPARE(dlg.findChild<QPushButton*>(QStringLiteral("1"))->text(),
                 QStringLiteral("Connect"));
    }

    void connectCancelLeavesTheAddressEmpty() {
        CConnectDlg dlg;
        dlg.show();
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("1062")),
                         QStringLiteral("10.0.0.7"));
        dlg.findChild<QPushButton*>(QStringLiteral("2"))->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.m_strAddress, QString());
    }

    void aboutShowsTheNoticeAfreshEachTime() {
        CAboutDlg dlg;
        dlg.show();
        auto* notice = dlg.findChild<QPlainTextEdit*>(QStringLiteral("1071"));
        const QString shown = notice->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("Vexbridge")));
        QVERIFY(!shown.contains(u'\r'));
        notice->moveCursor(QTextCursor::End);
        QTest::keyClicks(notice, QStringLiteral("scribbled"));
        QTest::keyClick(notice, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
        QVERIFY(!dlg.isVisible());
        dlg.show();
        QCOMPARE(notice->toPlainText(), shown);
        dlg.accept();
        CAboutDlg another;
        another.show();
        QCOMPARE(another.findChild<QPlainTextEdit*>(QStringLiteral("1071"))->toPlainText(), shown);
    }

    void aboutShowsNameVersionAndPictures() {
        CAboutDlg dlg;
        QStringList texts;
        int pictures = 0;
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            texts << label->text();
            if (!label->pixmap().isNull())
                ++pictures;
        }
        QVERIFY(texts.contains(QStringLiteral("Vexbridge")));
        QVERIFY(texts.contains(QStringLiteral("Version ") + QStringLiteral(VX_VERSION)));
        QCOMPARE(pictures, 2);
    }

    void emailReturnsTheTypedMessage() {
        CEmailDlg dlg;
        dlg.show();
        auto* edit = dlg.findChild<QPlainTextEdit*>(QStringLiteral("1061"));
        QTest::keyClicks(edit, QStringLiteral("two"));
        // The return key belongs to the message.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("lines"));
        QVERIFY(dlg.isVisible());
        dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strMessage, QStringLiteral("two\nlines"));
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
