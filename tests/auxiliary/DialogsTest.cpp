/*
 * Builds the four dialogs and checks them through child widgets found by object name. The checks
 * cover titles, fixed size, controls inside the frame, keyboard handling, the results the dialogs
 * keep in m_strAddress and m_strMessage, accessible names, and whether texts still fit when the
 * application font is larger. make() creates a dialog from a key string. shownText() and
 * textWidth() let the font test compare each text's width with the room its control leaves for
 * letters.
 */
#include "auxiliary/CAboutDlg.h"
#include "auxiliary/CConnectDlg.h"
#include "auxiliary/CEmailDlg.h"
#include "auxiliary/CPreferencesDlg.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // The program registers its pictures when the main window starts.
    void initTestCase() { Q_INIT_RESOURCE(vexbridge); }

    // Each row gives the key of a dialog, its expected title and the object names of children that
    // must exist and lie within the dialog's frame.
    void fixedSizeAndTitles_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("Preferences")
            << "preferences"
            << "Preferences"
            << QStringList{"1",    "2",    "1018", "1019", "1029", "1045", "1046", "1047",
                           "1050", "1054", "1055", "1056", "1057", "1059", "1063", "1064"};
        QTest::newRow("Connect") << "connect"
                                 << "Connect" << QStringList{"1", "2", "1062"};
        QTest::newRow("About") << "about"
                               << "About VX" << QStringList{"1", "1071"};
        QTest::newRow("Email") << "email"
                               << "Email" << QStringList{"1", "2", "1061"};
    }
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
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
        // A child's geometry is in its parent's coordinates, so the frame starts at the origin
        // rather than at the dialog's position on screen.
        const QRect frame(QPoint(0, 0), dlg->size());
        for (const QString& id : ids) {
            auto* control = dlg->findChild<QWidget*>(id);
            // A missing child fails with its object name as the message.
            QVERIFY2(control, qPrintable(id));
            QVERIFY2(frame.contains(control->geometry()), qPrintable(id));
        }
    }

    // Typing and then pressing Return in the edit must accept the dialog, store the typed text in
    // m_strAddress, and the button with name "1" must read Connect.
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

    // The button named "2" rejects the dialog, and the typed text is not kept.
    void connectCancelLeavesTheAddressEmpty() {
        CConnectDlg dlg;
        dlg.show();
        QTest::keyClicks(dlg.findChild<QLineEdit*>(QStringLiteral("1062")),
                         QStringLiteral("10.0.0.7"));
        dlg.findChild<QPushButton*>(QStringLiteral("2"))->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.m_strAddress, QString());
    }

    // Return typed into the notice stays in the editor and does not close the dialog. After "1"
    // closes it and it is shown again, the typed scribble is gone, and a new instance shows the
    // same text. The text contains no carriage returns.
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

    // Collects every label's text and counts the labels that show a picture. The program's name,
    // the version built from VX_VERSION and the credit line must each be a whole label text, and
    // exactly two labels must show pictures.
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
        QVERIFY(texts.contains(QStringLiteral("By the Vexbridge developers")));
        QCOMPARE(pictures, 2);
    }

    // In the message editor Return inserts a line break instead of pressing Send, so the stored
    // message spans two lines.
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

    // The window must be active before focus and key events act on it. The message editor has
    // focus first and Send is the default button.
    void emailTabsLeftToRightAndSendsOnEnter() {
        CEmailDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* edit = dlg.findChild<QPlainTextEdit*>(QStringLiteral("1061"));
        auto* send = dlg.findChild<QPushButton*>(QStringLiteral("1"));
        auto* cancel = dlg.findChild<QPushButton*>(QStringLiteral("2"));
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("hi"));
        QVERIFY(send->isDefault());
        // Tab leaves the message for Cancel; Enter there still presses the default, Send.
        QTest::keyClick(edit, Qt::Key_Tab);
        QTRY_VERIFY(cancel->hasFocus());
        QTest::keyClick(cancel, Qt::Key_Tab);
        QTRY_VERIFY(send->hasFocus());
        QTest::keyClick(send, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strMessage, QStringLiteral("hi"));
    }

    // Each row gives a dialog key, a field's object name and the accessible name that field must
    // report.
    void fieldsAreNamedByTheirLabels_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("Q2 path") << "preferences"
                                 << "1018"
                                 << "Q2 path";
        QTest::newRow("Q2 cmd") << "preferences"
                                << "1019"
                                << "Q2 cmd";
        QTest::newRow("Password") << "preferences"
                                  << "1046"
                                  << "Password";
        QTest::newRow("Listen Port") << "preferences"
                                     << "1059"
                                     << "Listen Port";
        QTest::newRow("Connect address") << "connect"
                                         << "1062"
                                         << "Enter a teammate's IP...";
        QTest::newRow("Email message") << "email"
                                       << "1061"
                                       << "Message";
    }
    // The accessible Name must equal the row's text exactly.
    void fieldsAreNamedByTheirLabels() {
        QFETCH(QString, which);
        QFETCH(QString, id);
        QFETCH(QString, name);
        std::unique_ptr<QDialog> dlg = make(which);
        dlg->show();
        QWidget* field = dlg->findChild<QWidget*>(id);
        QVERIFY(field);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    // At the default font and at larger ones (a higher font DPI, a user's bigger font) every
    // text is shown whole, and no text control runs into another or past the window's edge.
    void textsFitAtAnyFontSize_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<qreal>("scale");
        for (const char* which : {"preferences", "connect", "about", "email"}) {
            for (const qreal scale : {1.0, 1.25, 1.5, 2.0})
                QTest::addRow("%s at %.2f", which, scale) << QString::fromLatin1(which) << scale;
        }
    }
    // Only direct children of the dialog are examined. Each one showing text must have enough
    // width for that text, lie inside the frame and overlap none of the text controls checked
    // before it.
    void textsFitAtAnyFontSize() {
        QFETCH(QString, which);
        QFETCH(qreal, scale);
        const QFont original = QApplication::font();
        QFont bigger = original;
        // The larger application font is in effect only while the dialog is built. It is put back
        // right after, so later rows start from the original size.
        bigger.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(bigger);
        std::unique_ptr<QDialog> dlg = make(which);
        QApplication::setFont(original);

        const QRect frame(QPoint(0, 0), dlg->size());
        QList<QWidget*> texts;
        for (QWidget* control : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QString text = shownText(control);
            if (text.isEmpty())
                continue;
            // The width of the text as one line in the control's own font.
            const int needed = control->fontMetrics().horizontalAdvance(text);
            QVERIFY2(needed <= textWidth(control), qPrintable(text));
            QVERIFY2(frame.contains(control->geometry()), qPrintable(text));
            for (QWidget* other : std::as_const(texts))
                QVERIFY2(!control->geometry().intersects(other->geometry()),
                         qPrintable(text + u'/' + shownText(other)));
            texts << control;
        }
        // At least two texts must be checked, so a dialog whose texts are not direct children
        // cannot pass with no checks at all.
        QVERIFY(texts.size() >= 2);
    }

  private:
    // Maps a key from the data rows to a new dialog; any key not matched gives the Email dialog.
    static std::unique_ptr<QDialog> make(const QString& which) {
        if (which == u"preferences")
            return std::make_unique<CPreferencesDlg>();
        if (which == u"connect")
            return std::make_unique<CConnectDlg>();
        if (which == u"about")
            return std::make_unique<CAboutDlg>();
        return std::make_unique<CEmailDlg>();
    }

    // A label showing a picture counts as having no text. Any button gives its caption. Other
    // controls, such as edits, give an empty string and are skipped.
    static QString shownText(const QWidget* control) {
        if (const auto* label = qobject_cast<const QLabel*>(control))
            return label->pixmap().isNull() ? label->text() : QString();
        if (const auto* button = qobject_cast<const QAbstractButton*>(control))
            return button->text();
        return QString();
    }

    // The width left for the text itself: a check box's box and gap, a button's frame and
    // margins are not room for letters.
    static int textWidth(const QWidget* control) {
        const QStyle* style = control->style();
        if (qobject_cast<const QCheckBox*>(control))
            return control->width() -
                   style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control) -
                   style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control);
        if (qobject_cast<const QPushButton*>(control))
            return control->width() -
                   2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control) +
                        style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control));
        return control->width();
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
