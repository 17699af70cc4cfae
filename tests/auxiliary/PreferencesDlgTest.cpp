/*
 * Tests how the preferences dialog moves values between its public fields, theApp().m_nSayTeam and
 * its child controls, which are found by decimal object names. A test fills the fields and shows
 * the dialog so its controls load from them. It then edits the controls with simulated keys and
 * clicks and presses button 1 (accept) or button 2 (reject). Finally it checks what was written
 * back. Listen-port validation is driven through BoxCloser, which dismisses the dialog's modal
 * warning boxes and keeps their texts, while kSwitches lets one data-driven test cover every
 * checkbox.
 */
#include "app/CTeamProxyApp.h"
#include "auxiliary/CPreferencesDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Answers every message box that opens (they run nested loops) and keeps their texts.
class BoxCloser {
  public:
    BoxCloser() {
        // The closer polls every 10 ms because a box opened inside click() blocks in its own event
        // loop, where only timers still reach the test. The timer stops when the BoxCloser goes
        // out of scope.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    QStringList texts() const { return m_texts; }

  private:
    QTimer m_timer;
    QStringList m_texts;
};

// Pairs a checkbox object name with a pointer to the dialog's int member that the checkbox loads
// from and stores to.
struct Switch {
    int id;
    int CPreferencesDlg::*field;
};

const Switch kSwitches[] = {
    {1029, &CPreferencesDlg::m_bCenterprint}, {1045, &CPreferencesDlg::m_bTTS},
    {1047, &CPreferencesDlg::m_bIrc},         {1054, &CPreferencesDlg::m_bExtSound},
    {1055, &CPreferencesDlg::m_bSpamGuard},   {1056, &CPreferencesDlg::m_bNickScan},
    {1057, &CPreferencesDlg::m_bNoGameTTS},   {1060, &CPreferencesDlg::m_bOldStyleLinks},
    {1063, &CPreferencesDlg::m_bTrayIcon},    {1064, &CPreferencesDlg::m_bNotify},
};
constexpr int kSwitchCount = int(std::size(kSwitches));

// Calls qFatal and ends the whole run instead of returning null, so callers can dereference the
// result without checks.
template <typename T> T* control(QWidget& dlg, int id) {
    auto* widget = dlg.findChild<T*>(QString::number(id));
    if (!widget)
        qFatal("control %d missing", id);
    return widget;
}

// The text is cleared by selecting and deleting, then typed key by key, so the edit receives real
// key events, as it would from a user.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// Sets known starting values with every switch off, so a test can turn exactly one on and catch
// any field wired to the wrong checkbox.
void fill(CPreferencesDlg& dlg) {
    dlg.m_strQ2Cmd = QStringLiteral("quake2 +set game ctf");
    dlg.m_strQ2Path = QStringLiteral("/home/player/.yq2/");
    dlg.m_strPassword = QStringLiteral("s3cret pass");
    dlg.m_nListenPort = 2791;
    for (const Switch& s : kSwitches)
        dlg.*(s.field) = 0;
}

} // namespace

class PreferencesDlgTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { theApp().m_nSayTeam = 0; }

    void roundTripsEveryField_data() {
        QTest::addColumn<int>("on");
        // One row per switch; the row's value is the index of the switch turned on.
        for (int k = 0; k < kSwitchCount; ++k)
            QTest::addRow("switch %d", kSwitches[k].id) << k;
    }
    void roundTripsEveryField() {
        QFETCH(int, on);
        CPreferencesDlg dlg;
        fill(dlg);
        dlg.*(kSwitches[on].field) = 1;
        theApp().m_nSayTeam = 1;
        dlg.show();

        QCOMPARE(control<QLineEdit>(dlg, 1019)->text(), QStringLiteral("quake2 +set game ctf"));
        QCOMPARE(control<QLineEdit>(dlg, 1018)->text(), QStringLiteral("/home/player/.yq2/"));
        QCOMPARE(control<QLineEdit>(dlg, 1046)->text(), QStringLiteral("s3cret pass"));
        QCOMPARE(control<QLineEdit>(dlg, 1059)->text(), QStringLiteral("2791"));
        // A stored say-team value of 1 shows as slider position 1.
        QCOMPARE(control<QSlider>(dlg, 1050)->value(), 1);
        // Only index "on" was set, so each checkbox must be checked exactly when its index equals
        // it.
        for (int k = 0; k < kSwitchCount; ++k)
            QCOMPARE(control<QCheckBox>(dlg, kSwitches[k].id)->isChecked(), k == on);

        // Turning the current switch off and the next one on, with wrap-around, proves each
        // checkbox writes only its own field; with ten switches, on = 9 gives next = 0.
        const int next = (on + 1) % kSwitchCount;
        control<QCheckBox>(dlg, kSwitches[on].id)->click();
        control<QCheckBox>(dlg, kSwitches[next].id)->click();
        typeInto(control<QLineEdit>(dlg, 1019), QStringLiteral("q2pro"));
        typeInto(control<QLineEdit>(dlg, 1018), QStringLiteral("/opt/quake2/"));
        typeInto(control<QLineEdit>(dlg, 1046), QStringLiteral("other"));
        typeInto(control<QLineEdit>(dlg, 1059), QStringLiteral("27960"));
        control<QSlider>(dlg, 1050)->setValue(2);
        control<QPushButton>(dlg, 1)->click();

        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.m_strQ2Cmd, QStringLiteral("q2pro"));
        QCOMPARE(dlg.m_strQ2Path, QStringLiteral("/opt/quake2/"));
        QCOMPARE(dlg.m_strPassword, QStringLiteral("other"));
        // The typed "27960" is stored as unsigned, and slider position 2 is written to m_nSayTeam.
        QCOMPARE(dlg.m_nListenPort, 27960u);
        for (int k = 0; k < kSwitchCount; ++k)
            QCOMPARE(dlg.*(kSwitches[k].field), k == next ? 1 : 0);
        QCOMPARE(theApp().m_nSayTeam, 2);
    }

    void closingWithoutOkKeepsEverySetting_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << QStringLiteral("cancel");
        QTest::newRow("Esc") << QStringLiteral("escape");
        QTest::newRow("close box") << QStringLiteral("close");
        QTest::newRow("destroyed while open") << QStringLiteral("destroy");
    }
    void closingWithoutOkKeepsEverySetting() {
        QFETCH(QString, how);
        // The test edits every kind of control and then leaves in one of four ways; none may write
        // anything back. In the destroy row the dialog is deleted while still shown, so only
        // m_nSayTeam can be checked afterwards.
        theApp().m_nSayTeam = 1;
        auto dlg = std::make_unique<CPreferencesDlg>();
        fill(*dlg);
        dlg->m_bTTS = 1;
        dlg->show();
        // The test waits for the window to become active so that key events, such as the Esc
        // row's, reach the dialog.
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        control<QSlider>(*dlg, 1050)->setValue(2);
        typeInto(control<QLineEdit>(*dlg, 1019), QStringLiteral("changed"));
        typeInto(control<QLineEdit>(*dlg, 1046), QStringLiteral("other"));
        typeInto(control<QLineEdit>(*dlg, 1059), QStringLiteral("4000"));
        control<QCheckBox>(*dlg, 1045)->click();
        control<QCheckBox>(*dlg, 1060)->click();
        // The password is unmasked here so the reopen below can show it masked again.
        dlg->findChild<QCheckBox*>(QStringLiteral("showPassword"))->click();

        if (how == u"cancel")
            control<QPushButton>(*dlg, 2)->click();
        else if (how == u"escape")
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else if (how == u"close")
            dlg->close();
        else
            dlg.reset();
        QCOMPARE(theApp().m_nSayTeam, 1);
        if (!dlg)
            return;

        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QCOMPARE(dlg->m_strQ2Cmd, QStringLiteral("quake2 +set game ctf"));
        QCOMPARE(dlg->m_strPassword, QStringLiteral("s3cret pass"));
        QCOMPARE(dlg->m_nListenPort, 2791u);
        QCOMPARE(dlg->m_bTTS, 1);
        QCOMPARE(dlg->m_bOldStyleLinks, 0);

        // Opened again, every control shows what is stored, not what was typed before.
        dlg->show();
        QCOMPARE(control<QSlider>(*dlg, 1050)->value(), 1);
        QCOMPARE(control<QLineEdit>(*dlg, 1019)->text(), QStringLiteral("quake2 +set game ctf"));
        QCOMPARE(control<QLineEdit>(*dlg, 1046)->text(), QStringLiteral("s3cret pass"));
        QCOMPARE(control<QLineEdit>(*dlg, 1046)->echoMode(), QLineEdit::Password);
        QCOMPARE(control<QLineEdit>(*dlg, 1059)->text(), QStringLiteral("2791"));
        QVERIFY(control<QCheckBox>(*dlg, 1045)->isChecked());
        QVERIFY(!control<QCheckBox>(*dlg, 1060)->isChecked());
        control<QPushButton>(*dlg, 1)->click();
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        QCOMPARE(theApp().m_nSayTeam, 1);
    }

    void sayTeamOutsideTheSliderShowsAtTheNearestEnd_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        // Shown values are clamped to the slider ends 0 and 2: a stored 7 shows as 2, a stored -3
        // as 0, and 1 as itself.
        QTest::newRow("above") << 7 << 2;
        QTest::newRow("below") << -3 << 0;
        QTest::newRow("private") << 1 << 1;
    }
    void sayTeamOutsideTheSliderShowsAtTheNearestEnd() {
        QFETCH(int, stored);
        QFETCH(int, shown);
        theApp().m_nSayTeam = stored;
        CPreferencesDlg dlg;
        fill(dlg);
        dlg.show();
        QCOMPARE(control<QSlider>(dlg, 1050)->value(), shown);
        // Cancel keeps the stored value as it is; OK stores what the slider shows.
        control<QPushButton>(dlg, 2)->click();
        // Cancel leaves even an out-of-range value stored, e.g. 7 stays 7; the OK press that
        // follows stores the clamped value.
        QCOMPARE(theApp().m_nSayTeam, stored);
        dlg.show();
        control<QPushButton>(dlg, 1)->click();
        QCOMPARE(theApp().m_nSayTeam, shown);
    }

    void listenPortOutsideTheRangeKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // Whole numbers outside 1025–65535, including a 24-digit number too large for any integer
        // type, get the range message. Empty text, letters, trailing letters and a minus sign get
        // the integer message.
        const QString range = QStringLiteral("Please enter an integer between 1025 and 65535.");
        const QString integer = QStringLiteral("Please enter an integer.");
        QTest::newRow("zero") << QStringLiteral("0") << range;
        QTest::newRow("1024") << QStringLiteral("1024") << range;
        QTest::newRow("65536") << QStringLiteral("65536") << range;
        QTest::newRow("too many digits") << QStringLiteral("123456789012345678901234") << range;
        QTest::newRow("letters") << QStringLiteral("abc") << integer;
        QTest::newRow("empty") << QString() << integer;
        QTest::newRow("digits then letters") << QStringLiteral("2791x") << integer;
        QTest::newRow("negative") << QStringLiteral("-2791") << integer;
    }
    void listenPortOutsideTheRangeKeepsTheDialogOpen() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        CPreferencesDlg dlg;
        fill(dlg);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* port = control<QLineEdit>(dlg, 1059);
        // A field before the port and a switch after it show where reading stops when the port is
        // refused.
        typeInto(control<QLineEdit>(dlg, 1019), QStringLiteral("before the port"));
        typeInto(port, typed);
        control<QCheckBox>(dlg, 1055)->click();
        // Focus is moved away first so the test can see the dialog put it back on the port edit.
        control<QPushButton>(dlg, 2)->setFocus();

        BoxCloser boxes;
        // click() returns only after BoxCloser's timer has dismissed the box opened during
        // validation.
        control<QPushButton>(dlg, 1)->click();

        QCOMPARE(boxes.texts(), QStringList{message});
        QVERIFY(dlg.isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), port);
        // The refused text is selected in full, ready to be typed over.
        QCOMPARE(port->selectedText(), typed);
        QCOMPARE(dlg.m_nListenPort, 2791u);
        // The exchange stops at the port: what comes before it is taken, what follows is not.
        QCOMPARE(dlg.m_strQ2Cmd, QStringLiteral("before the port"));
        QCOMPARE(dlg.m_bSpamGuard, 0);

        // Retyping the lowest accepted value lets OK succeed with no second box, and the switch
        // after the port is now stored.
        typeInto(port, QStringLiteral("1025"));
        control<QPushButton>(dlg, 1)->click();
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_nListenPort, 1025u);
        QCOMPARE(dlg.m_bSpamGuard, 1);
    }

    void listenPortAtTheEndsOfTheRangeIsTaken_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("port");
        QTest::newRow("lowest") << QStringLiteral("1025") << 1025u;
        QTest::newRow("highest") << QStringLiteral("65535") << 65535u;
        // Blanks around the digits are accepted.
        QTest::newRow("blanks around") << QStringLiteral(" 27910 ") << 27910u;
    }
    void listenPortAtTheEndsOfTheRangeIsTaken() {
        QFETCH(QString, typed);
        QFETCH(uint, port);
        CPreferencesDlg dlg;
        fill(dlg);
        dlg.show();
        typeInto(control<QLineEdit>(dlg, 1059), typed);
        BoxCloser boxes;
        control<QPushButton>(dlg, 1)->click();
        QVERIFY(boxes.texts().isEmpty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_nListenPort, port);
    }

    void storedListenPortBelowTheRangeIsShownButRefused() {
        CPreferencesDlg dlg;
        fill(dlg);
        // A stored port below the range is displayed as it is, but OK refuses it with one box and
        // the dialog stays open.
        dlg.m_nListenPort = 0;
        dlg.show();
        QCOMPARE(control<QLineEdit>(dlg, 1059)->text(), QStringLiteral("0"));
        BoxCloser boxes;
        control<QPushButton>(dlg, 1)->click();
        QCOMPARE(boxes.texts().size(), 1);
        QVERIFY(dlg.isVisible());
    }

    void passwordIsMaskedUntilShown() {
        CPreferencesDlg dlg;
        fill(dlg);
        dlg.show();
        // Toggling showPassword switches the edit between Password and Normal echo modes; while
        // masked, the displayed text differs from the real text.
        auto* password = control<QLineEdit>(dlg, 1046);
        auto* show = dlg.findChild<QCheckBox*>(QStringLiteral("showPassword"));
        QVERIFY(show);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(password->displayText() != password->text());
        show->click();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(password->displayText(), QStringLiteral("s3cret pass"));
        show->click();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }
};

QTEST_MAIN(PreferencesDlgTest)
#include "PreferencesDlgTest.moc"
