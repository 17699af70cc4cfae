// The main window's keys and ways out: Esc, the accelerators, the mnemonics, the tab order, Esc
// in the dialogs, and the question asked before the program ends while a game runs or
// teammates are linked. The window runs in this process under the offscreen platform, with
// teammates on real loopback links and a game played through the real relay.

#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "platform/Ipv4Endpoint.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QUrl>

#include <functional>
#include <memory>

using namespace team;

// Takes the URLs the program asks the desktop to open, instead of the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

class WindowKeysTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;

    CTeamProxyDlg& open(const QString& bindAddress) {
        CTeamProxyApp& app = windowTestSettings();
        app.m_strQ2Path = m_work.path() + QStringLiteral("/q2/");
        app.m_strQ2Cmd = QStringLiteral("true");
        return openWindow(m_window, bindAddress, Activation::Active);
    }

    static QLineEdit* field(CTeamProxyDlg& dlg, const char* id) {
        return dlg.findChild<QLineEdit*>(QString::fromLatin1(id));
    }

    // The game connects to a server through the relay, as windowLinesReportTheGameState in
    // MainWindowTest plays it: the program is then in game.
    static void enterGame(CTeamProxyDlg& dlg, const QString& address, QUdpSocket& server,
                          QUdpSocket& game) {
        QVERIFY(server.bind(QHostAddress(address), 0));
        QVERIFY(game.bind(QHostAddress(address), 0));
        const QHostAddress proxy(address);
        dlg.core().Relay().Launch(Ipv4Endpoint::From(server.localAddress(), server.localPort()),
                                  server.localAddress().toString(), server.localPort(),
                                  Ipv4Endpoint::From(proxy, 27902));
        game.writeDatagram(QByteArray("\xff\xff\xff\xff"
                                      "connect 34 1 2 \"\\name\\bob\"\n"),
                           proxy, 27909);
        QTRY_VERIFY(server.hasPendingDatagrams());
        const QNetworkDatagram request = server.receiveDatagram();
        server.writeDatagram(QByteArray("\xff\xff\xff\xff"
                                        "client_connect"),
                             request.senderAddress(), quint16(request.senderPort()));
        QTRY_VERIFY(theApp().m_bInGame);
    }

    // Runs action, which opens a dialog of the window modally; Esc is pressed in that dialog.
    // Returns whether a dialog showed and closed.
    static bool escapeFromDialog(CTeamProxyDlg& dlg, const std::function<void()>& action) {
        QDialog* seen = nullptr;
        QTimer pressEsc;
        connect(&pressEsc, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == &dlg || seen)
                return;
            seen = dialog;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        pressEsc.start(20);
        action();
        return seen != nullptr && QApplication::activeModalWidget() == nullptr;
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
        QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("q2/baseq2")));
    }

    void cleanup() {
        m_window.reset();
        theApp().m_bInGame = 0;
    }

    // Esc takes back the line being typed, wherever the focus is, and never ends the program.
    void escClearsTheChatEntryAndNothingElse() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.1"));
        Teammate amy(QStringLiteral("127.0.72.1"), QStringLiteral("127.0.72.101"));
        linkTeammate(amy, dlg, "amy");
        QLineEdit* entry = field(dlg, "1009");
        for (const char* focus : {"1009", "1003", "1007"}) {
            entry->setText(QStringLiteral("half a li"));
            QWidget* target = dlg.findChild<QWidget*>(QString::fromLatin1(focus));
            target->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(target->hasFocus());
            QTest::keyClick(target, Qt::Key_Escape);
            QCOMPARE(entry->text(), QString());
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY2(dlg.isVisible(), focus);
        }
        QVERIFY(!dlg.core().IsClosing());
        QCOMPARE(amy.drain(), QByteArray());
        QCOMPARE(dlg.core().m_peerSockets.size(), 1);
    }

    void escClosesEachDialog_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("Manual Connect") << QStringLiteral("32777");
        QTest::newRow("Preferences") << QStringLiteral("32784");
        QTest::newRow("About") << QStringLiteral("32783");
    }
    void escClosesEachDialog() {
        QFETCH(QString, command);
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.2"));
        QAction* action = dlg.findChild<QAction*>(command);
        QVERIFY(action);
        QVERIFY(escapeFromDialog(dlg, [action] { action->trigger(); }));
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.core().IsClosing());
    }

    void f1OpensTheReadme() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.3"));
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QTest::keyClick(field(dlg, "1009"), Qt::Key_F1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(recorder.urls,
                 QList<QUrl>{QUrl::fromLocalFile(QDir::current().filePath("readme.htm"))});
    }

    void ctrlCommaOpensPreferences() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.4"));
        QVERIFY(escapeFromDialog(dlg, [&dlg] {
            QTest::keyClick(dlg.findChild<QLineEdit*>(QStringLiteral("1009")), Qt::Key_Comma,
                            Qt::ControlModifier);
        }));
        QVERIFY(dlg.isVisible());
    }

    // Every label and button has a letter of its own, none taken by the menu bar; a label's
    // letter moves the focus to its field, a button's presses it.
    void mnemonicsAreUniqueAndWork() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.5"));
        QStringList letters;
        for (QAction* menu : dlg.findChild<QMenuBar*>()->actions())
            letters << QKeySequence::mnemonic(menu->text()).toString();
        for (QWidget* control : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(control); label && label->pixmap().isNull())
                text = label->text();
            else if (auto* button = qobject_cast<QPushButton*>(control))
                text = button->text();
            // The status text shows the game's state, not a label.
            if (text.isEmpty() || control->objectName() == QLatin1String("1006"))
                continue;
            const QString letter = QKeySequence::mnemonic(text).toString();
            QVERIFY2(!letter.isEmpty(), qPrintable(text));
            QVERIFY2(!letters.contains(letter), qPrintable(text));
            letters << letter;
        }

        const QList<std::pair<Qt::Key, QString>> fields = {{Qt::Key_N, QStringLiteral("1003")},
                                                           {Qt::Key_S, QStringLiteral("1001")},
                                                           {Qt::Key_C, QStringLiteral("1008")},
                                                           {Qt::Key_T, QStringLiteral("1007")}};
        for (const auto& [key, id] : fields) {
            QTest::keyClick(&dlg, key, Qt::AltModifier);
            QTRY_COMPARE(QApplication::focusWidget()->objectName(), id);
        }

        Teammate amy(QStringLiteral("127.0.72.5"), QStringLiteral("127.0.72.105"));
        linkTeammate(amy, dlg, "amy");
        QTest::keyClick(&dlg, Qt::Key_P, Qt::AltModifier);
        QCOMPARE(amy.receive(), char(TC_POST) + QByteArray("bob 127.0.0.1:27910"));
        const QString config = m_work.filePath(QStringLiteral("q2/baseq2/vx.cfg"));
        QFile::remove(config);
        QTest::keyClick(&dlg, Qt::Key_L, Qt::AltModifier);
        QTRY_VERIFY(QFile::exists(config));
    }

    void tabOrderStartsAtTheChatEntry() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.6"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field(dlg, "1009")));
        QStringList visited;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, (QStringList{"1003", "1001", "1000", "1010", "1008", "1007", "1009"}));
    }

    // Ending the program cuts a game off its server and teammates off this player: then, and
    // only then, it asks. Cancel keeps everything; End says goodbye as the close box always has.
    void endingAsksOnlyInGameOrLinked_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("inGame");
        const QList<std::pair<const char*, QString>> ways = {
            {"close box", QStringLiteral("close")},
            {"File > Exit", QStringLiteral("exit")},
            {"Ctrl+Q", QStringLiteral("ctrl+q")}};
        for (const auto& [name, how] : ways) {
            QTest::addRow("%s, alone", name) << how << false << false;
            QTest::addRow("%s, linked", name) << how << true << false;
            QTest::addRow("%s, in game", name) << how << false << true;
        }
    }
    void endingAsksOnlyInGameOrLinked() {
        QFETCH(QString, how);
        QFETCH(bool, linked);
        QFETCH(bool, inGame);
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.7"));
        Teammate amy(QStringLiteral("127.0.72.7"), QStringLiteral("127.0.72.107"));
        if (linked)
            linkTeammate(amy, dlg, "amy");
        QUdpSocket server;
        QUdpSocket game;
        if (inGame)
            enterGame(dlg, QStringLiteral("127.0.72.7"), server, game);
        auto end = [&] {
            if (how == QLatin1String("close"))
                dlg.close();
            else if (how == QLatin1String("exit"))
                dlg.findChild<QAction*>(QStringLiteral("32778"))->trigger();
            else
                QTest::keyClick(field(dlg, "1009"), Qt::Key_Q, Qt::ControlModifier);
        };
        const bool asks = linked || inGame;
        if (asks) {
            EndQuestionAnswer cancel(QMessageBox::Cancel);
            end();
            QTRY_COMPARE(cancel.details.size(), 1);
            QVERIFY(dlg.isVisible());
            QVERIFY(!dlg.core().IsClosing());
            QCOMPARE(amy.drain(), QByteArray());
            QCOMPARE(cancel.details.value(0).contains(QStringLiteral("The teammate")), linked);
            QCOMPARE(cancel.details.value(0).contains(QStringLiteral("game")), inGame);
            // The offscreen platform does not hand activation back when a box closes.
            dlg.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
        }
        EndQuestionAnswer confirm(QMessageBox::Ok);
        end();
        QTRY_VERIFY(!dlg.isVisible());
        QCOMPARE(confirm.details.size(), asks ? 1 : 0);
        QVERIFY(dlg.core().IsClosing());
        if (linked)
            QCOMPARE(amy.receive(), char(TC_QUIT) + QByteArray("bob"));
    }

    // The desktop ending the program while the question is open ends it all the same, with the
    // goodbye.
    void aSignalWhileAskingEndsTheProgram() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.72.8"));
        Teammate amy(QStringLiteral("127.0.72.8"), QStringLiteral("127.0.72.108"));
        linkTeammate(amy, dlg, "amy");
        bool asked = false;
        QTimer signal;
        connect(&signal, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || asked)
                return;
            asked = true;
            // What the program does on SIGTERM.
            dlg.EndWithoutAsking();
            QApplication::closeAllWindows();
        });
        signal.start(20);
        dlg.close();
        QVERIFY(asked);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(amy.receive(), char(TC_QUIT) + QByteArray("bob"));
    }

    // The program's own start: the main window is an ordinary window, not a modal one, and
    // File > Exit ends it at once when nothing is at stake.
    void theProgramsWindowIsNotModal() {
        QTemporaryDir folder;
        QDir::setCurrent(folder.path());
        bool shown = false;
        bool modal = true;
        QWidget* activeModal = nullptr;
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<CTeamProxyDlg*>(widget);
                if (!dlg)
                    continue;
                shown = dlg->isVisible();
                modal = dlg->isModal();
                activeModal = QApplication::activeModalWidget();
                dlg->findChild<QAction*>(QStringLiteral("32778"))->trigger();
            }
        });
        QFile ini(QStringLiteral("vx.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[User]\nNICK=bob\nLISTEN=2791\n");
        ini.close();
        QCOMPARE(theApp().InitInstance(QString(), QHostAddress(QStringLiteral("127.0.72.9"))), 0);
        QDir::setCurrent(m_work.path());
        QVERIFY(shown);
        QVERIFY(!modal);
        QCOMPARE(activeModal, nullptr);
    }
};

QTEST_MAIN(WindowKeysTest)
#include "WindowKeysTest.moc"
