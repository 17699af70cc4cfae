// The main window's controls: what counts as leaving the Nick and Server fields, the nick as
// teammates' copies receive it, labels, names and the menu. The window runs in this process
// under the offscreen platform, with a teammate on a real loopback link.

#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "auxiliary/EmailCommand.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace team;

// Each test opens a window through m_window and cleanup destroys it, so no window carries over
// into the next test; every test binds its own loopback address so the links and ports of the
// tests do not meet.
class WindowControlsTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;

    // The settings carrying the nick are written before the window is opened so that it starts
    // with them; the window opens active so that focus moves between its fields as a user's would.
    CTeamProxyDlg& open(const QString& bindAddress, const QString& nick) {
        windowTestSettings(nick);
        return openWindow(m_window, bindAddress, Activation::Active);
    }

    // Controls are found by object names that are their numeric ids: "1001" is Server, "1003" Nick
    // and "1009" the chat entry; null if none matches.
    static QLineEdit* field(CTeamProxyDlg& dlg, const char* id) {
        return dlg.findChild<QLineEdit*>(QString::fromLatin1(id));
    }

    // Opens the menu bar's first menu with the mouse, as a user does.
    static QMenu* openFileMenu(CTeamProxyDlg& dlg) {
        auto* bar = dlg.findChild<QMenuBar*>();
        QAction* file = bar->actions().value(0);
        // A real click on the centre of the first action's place in the bar opens the menu; the
        // menu may become visible only after the event loop runs, which is why callers wait with
        // QTRY_VERIFY.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
        return file->menu();
    }

    // Esc closes the menu and a second Esc leaves the menu bar, as a user backs out.
    static void closeMenu(CTeamProxyDlg& dlg, QMenu* menu) {
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        auto* bar = dlg.findChild<QMenuBar*>();
        // Only when the bar kept focus after the menu closed is a second Esc needed to hand focus
        // back to the field.
        if (bar->hasFocus())
            QTest::keyClick(bar, Qt::Key_Escape);
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void cleanup() { m_window.reset(); }

    // Only Tab, Shift+Tab and a mouse click are leaving the field (one box); a popup, the menu bar
    // or another window taking focus must bring no box (zero).
    void onlyMovingToAnotherControlLeavesTheServerField_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("boxes");
        QTest::newRow("Tab") << int(Qt::TabFocusReason) << 1;
        QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason) << 1;
        QTest::newRow("mouse") << int(Qt::MouseFocusReason) << 1;
        QTest::newRow("popup") << int(Qt::PopupFocusReason) << 0;
        QTest::newRow("menu bar") << int(Qt::MenuBarFocusReason) << 0;
        QTest::newRow("another window") << int(Qt::ActiveWindowFocusReason) << 0;
    }
    void onlyMovingToAnotherControlLeavesTheServerField() {
        QFETCH(int, reason);
        QFETCH(int, boxes);
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.11.1"), QStringLiteral("bob"));
        QLineEdit* server = field(dlg, "1001");
        server->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(server->hasFocus());
        // The field is focused before the bad text is set, so the following focus change is the
        // only leave being tested.
        server->setText(QStringLiteral("not a server !"));
        BoxCloser closer;
        field(dlg, "1009")->setFocus(Qt::FocusReason(reason));
        // The wait gives a late validation time to raise its box, so a count of zero means none
        // came.
        QTest::qWait(300);
        QCOMPARE(closer.texts.count(QStringLiteral("Invalid server address")), boxes);
        QCOMPARE(server->text(),
                 boxes ? QStringLiteral("127.0.0.1:27910") : QStringLiteral("not a server !"));
    }

    void menuOpensOverABadServerText() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.11.2"), QStringLiteral("bob"));
        QLineEdit* server = field(dlg, "1001");
        server->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(server->hasFocus());
        server->setText(QStringLiteral("not a server !"));
        BoxCloser closer;

        QMenu* file = openFileMenu(dlg);
        QTRY_VERIFY(file->isVisible());
        // The pause lets any validation set off by the menu opening show its box before the check
        // for none.
        QTest::qWait(200);
        QCOMPARE(closer.texts, QStringList());
        closeMenu(dlg, file);
        // Focus must come back to the Server field, or the Tab below would not be a leave of that
        // field.
        QTRY_VERIFY(server->hasFocus());

        // Leaving for real afterwards still validates, with one box.
        field(dlg, "1009")->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(closer.texts, QStringList{QStringLiteral("Invalid server address")});
        QTest::qWait(200);
        // Counting again after a pause shows the menu episode left no second box waiting.
        QCOMPARE(closer.texts.size(), 1);
    }

    void openingAMenuDoesNotAnnounceANick() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.11.3"), QStringLiteral("bob"));
        Teammate amy(QStringLiteral("127.0.11.3"), QStringLiteral("127.0.11.200"));
        QTRY_VERIFY(amy.connected());
        amy.hello("amy");
        // The window answers the teammate's hello with its own, which is read here so that later
        // reads hold only new traffic.
        QCOMPARE(quint8(amy.receive().at(0)), TC_HELLO);
        QLineEdit* nick = field(dlg, "1003");
        nick->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(nick->hasFocus());
        nick->setText(QStringLiteral("ro"));

        QMenu* file = openFileMenu(dlg);
        QTRY_VERIFY(file->isVisible());
        // Nothing was sent with the half-typed nick "ro" while the menu was open.
        QCOMPARE(amy.drain(), QByteArray());
        QVERIFY(!chatLog(dlg).contains(QStringLiteral("changed nick")));
        closeMenu(dlg, file);
        QTRY_VERIFY(nick->hasFocus());

        // Typing "b" makes the nick "rob"; the Tab leave then announces it once as a hello of
        // nick, password and address:port.
        QTest::keyClicks(nick, QStringLiteral("b"));
        field(dlg, "1009")->setFocus(Qt::TabFocusReason);
        QCOMPARE(amy.receive(), char(TC_HELLO) + QByteArray("rob,secret,127.0.11.3:2791"));
        QCOMPARE(chatLog(dlg).count(QStringLiteral("(bob changed nick to rob)")), 1);
    }

    // Team messages stay Windows-1252 for the Windows copies: a nick they cannot carry is
    // sent as well as it can be, and the player is told so once per nick.
    void nickOutsideWindows1252IsNotedOnce() {
        // "Ł" has no Windows-1252 form, so the note about it is expected once, right at start.
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.11.4"), QStringLiteral(u"Łukasz"));
        const QString noted = QStringLiteral(u"(Teammates see the nick Łukasz as ?ukasz: team "
                                             u"messages carry Windows-1252 letters only)");
        QTRY_COMPARE(chatLog(dlg).count(noted), 1);

        Teammate amy(QStringLiteral("127.0.11.4"), QStringLiteral("127.0.11.201"));
        QTRY_VERIFY(amy.connected());
        amy.hello("amy");
        QCOMPARE(amy.receive(), char(TC_HELLO) + QByteArray("?ukasz,secret,127.0.11.4:2791"));

        QLineEdit* nick = field(dlg, "1003");
        nick->setText(QStringLiteral(u"Zoë"));
        // "Zoë" fits Windows-1252, its "ë" going out as the single byte 0xEB, and brings no note;
        // returning to "Łukasz" sends "?ukasz" again.
        dlg.ApplyNick();
        nick->setText(QStringLiteral(u"Łukasz"));
        dlg.ApplyNick();
        // Two hellos drained together come back to back, each ended by a NUL byte.
        QCOMPARE(amy.drain(), char(TC_HELLO) + QByteArray("Zo\xeb,secret,127.0.11.4:2791") + '\0' +
                                  char(TC_HELLO) + QByteArray("?ukasz,secret,127.0.11.4:2791") +
                                  '\0');
        // Still one note: the second change to "Łukasz" does not repeat it.
        QCOMPARE(chatLog(dlg).count(noted), 1);
        QVERIFY(!chatLog(dlg).contains(QStringLiteral(u"the nick Zoë")));
    }

    void fieldsAreNamedForScreenReaders_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("Nick") << "1003"
                              << "Nick";
        QTest::newRow("Server") << "1001"
                                << "Server";
        QTest::newRow("chat entry") << "1009"
                                    << "Team chat entry";
    }
    void fieldsAreNamedForScreenReaders() {
        QFETCH(QString, id);
        QFETCH(QString, name);
        // A window built straight from CoreWindow, with no settings written, is enough here;
        // showing it lets the accessibility interface be queried.
        CoreWindow window(QString(), QHostAddress(QStringLiteral("127.0.11.5")));
        CTeamProxyDlg& dlg = window.dlg;
        dlg.show();
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(dlg.findChild<QWidget*>(id));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    void labelsFitAtAnyFontSize_data() {
        QTest::addColumn<qreal>("scale");
        for (const qreal scale : {1.0, 1.25, 1.5, 2.0})
            QTest::addRow("%.2f", scale) << scale;
    }
    void labelsFitAtAnyFontSize() {
        QFETCH(qreal, scale);
        const QFont original = QApplication::font();
        QFont bigger = original;
        bigger.setPointSizeF(original.pointSizeF() * scale);
        // The bigger font is set only while the window is built, so its layout uses it, then
        // restored so the next data row starts from the original size.
        QApplication::setFont(bigger);
        CoreWindow window(QString(), QHostAddress(QStringLiteral("127.0.11.6")));
        CTeamProxyDlg& dlg = window.dlg;
        QApplication::setFont(original);
        const QRect frame(QPoint(0, 0), dlg.size());
        int labels = 0;
        for (QLabel* label : dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            // Hidden or empty labels show nothing and are not counted.
            if (label->isHidden() || label->text().isEmpty())
                continue;
            ++labels;
            // The text as shown: a mnemonic's '&' is an underline, not a character.
            QVERIFY2(label->fontMetrics().size(Qt::TextShowMnemonic, label->text()).width() <=
                         label->width(),
                     qPrintable(label->text()));
            QVERIFY2(frame.contains(label->geometry()), qPrintable(label->text()));
            for (QWidget* other : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Only other visible labels are checked for overlap.
                if (other != label && !other->isHidden() && qobject_cast<QLabel*>(other))
                    QVERIFY2(!label->geometry().intersects(other->geometry()),
                             qPrintable(label->text()));
            }
        }
        // Exactly four visible labels with text at every scale, so a lost label also fails.
        QCOMPARE(labels, 4);
    }

    // Email Authors needs an address chosen at build time; without one the menu offers none.
    void emailAuthorsOnlyWithAnAddress() {
        CoreWindow window(QString(), QHostAddress(QStringLiteral("127.0.11.7")));
        CTeamProxyDlg& dlg = window.dlg;
        // Menu actions are named by command ids; 32782 exists just when FeedbackAddress() is not
        // empty, while 32783 must exist in every build.
        QAction* email = dlg.findChild<QAction*>(QStringLiteral("32782"));
        QCOMPARE(email != nullptr, !FeedbackAddress().isEmpty());
        QVERIFY(dlg.findChild<QAction*>(QStringLiteral("32783")));
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs every private slot as a
// test.
QTEST_MAIN(WindowControlsTest)
#include "WindowControlsTest.moc"
