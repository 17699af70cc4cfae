// Settings reach vx.ini when they change, not only when the program ends: the saver alone, and
// the main window under the offscreen platform with its real Preferences dialog.

#include "app/SettingsSaver.h"
#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/SettingsStore.h"
#include "auxiliary/CPreferencesDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Returns the whole file, or an empty array when it cannot be opened. A missing file, or a folder
// standing in its place, therefore reads as empty instead of failing here.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when one whole line equals the given bytes. Because lines are split on '\n' alone, a
// line ending in '\r' would not match.
bool holds(const QString& path, const QByteArray& line) {
    return readFile(path).split('\n').contains(line);
}

} // namespace

// Each test gets a fresh work folder from init, whose vx.ini starts with nick bob, password secret
// and listen port 2791. The window tests load that file into the shared theApp() before the window
// opens.
class SettingsSaverTest : public QObject {
    Q_OBJECT

  private:
    // Lives for the whole run and is handed to useRuntimeFolder once, in initTestCase.
    QTemporaryDir m_runtime;
    // Recreated by init before every test, so each test starts from its own seed vx.ini.
    std::unique_ptr<QTemporaryDir> m_work;
    // Held here so cleanup, or a test itself, can close the window before the work folder goes
    // away.
    std::unique_ptr<CoreWindow> m_window;

    QString iniPath() const { return m_work->filePath(QStringLiteral("vx.ini")); }

    // Loads the work folder's vx.ini into theApp() first, so the window starts from the seed file
    // and not from values left over by an earlier test.
    CTeamProxyDlg& open(const QString& bindAddress) {
        SettingsStore::Load(theApp(), iniPath());
        return openWindow(m_window, bindAddress);
    }

    // Runs Preferences from the menu; edit changes its controls before OK (or Cancel).
    void preferences(CTeamProxyDlg& dlg, const std::function<void(CPreferencesDlg&)>& edit,
                     bool ok) {
        // The zero-delay timer runs this lambda from the event loop once the action below has
        // started the dialog. QTRY_VERIFY then waits until the dialog is shown before edit touches
        // its controls.
        QTimer::singleShot(0, [&] {
            auto* prefs = dlg.findChild<CPreferencesDlg*>();
            QVERIFY(prefs);
            QTRY_VERIFY(prefs->isVisible());
            edit(*prefs);
            // Clicks the button named "1" when ok is true and the one named "2" otherwise.
            prefs->findChild<QPushButton*>(ok ? QStringLiteral("1") : QStringLiteral("2"))->click();
        });
        // Triggering the action is what starts Preferences; the timer queued above then drives the
        // dialog.
        dlg.findChild<QAction*>(QStringLiteral("32784"))->trigger();
    }

  private slots:
    void initTestCase() { useRuntimeFolder(m_runtime.path()); }

    void init() {
        m_work = std::make_unique<QTemporaryDir>();
        // The temporary folder becomes current for the test, and cleanup moves away from it again.
        QVERIFY(QDir::setCurrent(m_work->path()));
        QFile ini(iniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The seed file every test starts from. The checks look for NICK=bob and PASS=secret to
        // show that unchanged keys survive a save.
        ini.write("[User]\nNICK=bob\nPASS=secret\nLISTEN=2791\n");
    }

    void cleanup() {
        m_window.reset();
        // Leaves the work folder so it is no longer current when the next init replaces m_work and
        // deletes it.
        QDir::setCurrent(QDir::tempPath());
    }

    // Saves asked for in a burst end with the newest settings on the disk, whatever the order in
    // which the writes ran.
    void newestSettingsWin() {
        // Two hundred saves with different nicks are asked for without waiting between them. The
        // checks right after Finish expect the last one, nick199, in the file, and PASS from the
        // seed file still there.
        SettingsSaver saver;
        CTeamProxyApp settings;
        SettingsStore::Load(settings, iniPath());
        for (int i = 0; i < 200; ++i) {
            settings.m_strNick = QStringLiteral("nick") + QString::number(i);
            saver.Save(settings, iniPath(), false);
        }
        saver.Finish();
        QVERIFY(holds(iniPath(), "NICK=nick199"));
        QVERIFY(holds(iniPath(), "PASS=secret"));
        // Nothing is left half written beside it.
        QCOMPARE(QDir(m_work->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Runs once with fromGame false and once with it true. The flag passed to Save must come back
    // as the second argument of failed.
    void failureIsToldWithWhoAskedForIt_data() {
        QTest::addColumn<bool>("fromGame");
        QTest::newRow("Preferences") << false;
        QTest::newRow("a command in the game") << true;
    }
    void failureIsToldWithWhoAskedForIt() {
        QFETCH(bool, fromGame);
        QVERIFY(QFile::remove(iniPath()));
        // A folder with the name of vx.ini makes writing the file fail.
        QVERIFY(QDir().mkdir(iniPath()));
        SettingsSaver saver;
        QSignalSpy failed(&saver, &SettingsSaver::failed);
        saver.Save(theApp(), iniPath(), fromGame);
        // The failure is polled for rather than expected at once. Exactly one signal must arrive,
        // carrying a non-empty message and the fromGame flag unchanged.
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!failed[0][0].toString().isEmpty());
        QCOMPARE(failed[0][1].toBool(), fromGame);
        // Removes the blocking folder so the temporary folder can be deleted.
        QVERIFY(QDir().rmdir(iniPath()));
    }

    // OK in Preferences must write at once, while the window keeps running. The new password and
    // the two cleared check boxes reach the file, and the nick from the seed file stays.
    void preferencesOkIsOnTheDiskAtOnce() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.62.1"));
        preferences(
            dlg,
            [](CPreferencesDlg& prefs) {
                auto* password = prefs.findChild<QLineEdit*>(QStringLiteral("1046"));
                password->setText(QStringLiteral("new secret"));
                prefs.findChild<QCheckBox*>(QStringLiteral("1063"))->setChecked(false);
                prefs.findChild<QCheckBox*>(QStringLiteral("1064"))->setChecked(false);
            },
            true);
        // The window still runs: nothing has ended it.
        QVERIFY(dlg.isVisible());
        QTRY_VERIFY(holds(iniPath(), "PASS=new secret"));
        QVERIFY(holds(iniPath(), "TRAYICON=0"));
        QVERIFY(holds(iniPath(), "NOTIFY=0"));
        QVERIFY(holds(iniPath(), "NICK=bob"));
    }

    void preferencesCancelChangesNothing() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.62.2"));
        const QByteArray before = readFile(iniPath());
        preferences(
            dlg,
            [](CPreferencesDlg& prefs) {
                prefs.findChild<QLineEdit*>(QStringLiteral("1046"))->setText(QStringLiteral("x"));
                prefs.findChild<QCheckBox*>(QStringLiteral("1064"))->setChecked(false);
            },
            false);
        // Nothing should happen here, so there is no signal to wait for. The fixed wait gives any
        // save started by mistake time to reach the disk.
        QTest::qWait(300);
        QCOMPARE(readFile(iniPath()), before);
        QCOMPARE(theApp().m_strPassword, QStringLiteral("secret"));
        QCOMPARE(theApp().m_bNotify, 1);
        // Shown again, the dialog has the stored values back.
        preferences(
            dlg,
            [](CPreferencesDlg& prefs) {
                QVERIFY(prefs.findChild<QCheckBox*>(QStringLiteral("1064"))->isChecked());
                QCOMPARE(prefs.findChild<QLineEdit*>(QStringLiteral("1046"))->text(),
                         QStringLiteral("secret"));
            },
            false);
    }

    // A nick is saved when the field is left, not while it is typed.
    void nickIsSavedWhenCommitted() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.62.3"));
        auto* nick = dlg.findChild<QLineEdit*>(QStringLiteral("1003"));
        auto* entry = dlg.findChild<QLineEdit*>(QStringLiteral("1009"));
        dlg.activateWindow();
        QTRY_VERIFY(dlg.isActiveWindow());
        nick->setFocus();
        QTRY_VERIFY(nick->hasFocus());
        // Selecting all and then typing replaces bob with Zed in the field.
        nick->selectAll();
        QTest::keyClicks(nick, QStringLiteral("Zed"));
        // 300 ms after typing, with focus still in the field, the file must still hold the old
        // nick.
        QTest::qWait(300);
        QVERIFY(holds(iniPath(), "NICK=bob"));
        // Moving focus to the other field is what commits the nick, and the file must then show
        // NICK=Zed.
        entry->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(holds(iniPath(), "NICK=Zed"));
    }

    // With vx.ini replaced by a folder, OK in Preferences must report the failure in the chat log.
    // The message names the path, and the reason follows the colon.
    void failedSaveIsToldInTheWindow() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.62.4"));
        QVERIFY(QFile::remove(iniPath()));
        QVERIFY(QDir().mkdir(iniPath()));
        preferences(
            dlg,
            [](CPreferencesDlg& prefs) {
                prefs.findChild<QLineEdit*>(QStringLiteral("1046"))->setText(QStringLiteral("y"));
            },
            true);
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(The settings could not be saved to ") +
                                          iniPath() + QStringLiteral(": ")));
        // Closed here rather than in cleanup, so the window is gone before the folder is removed.
        m_window.reset();
        QVERIFY(QDir().rmdir(iniPath()));
    }
};

QTEST_MAIN(SettingsSaverTest)
#include "SettingsSaverTest.moc"
