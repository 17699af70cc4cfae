// The main window as a window of its own on the desktop: where it goes on the screens, how its
// controls share a larger window, the Team list's width, its size and place kept in vx.ini
// from one start to the next, and another start asking it to the front. The window runs in
// this process under the offscreen platform.

#include "app/WindowPlacement.h"
#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "app/TeamProxyCore.h"
#include "platform/WindowRegistry.h"
#include "team/CTeamListBox.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

class WindowPlacementTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;

    CTeamProxyDlg& open(const QString& bindAddress) {
        CTeamProxyApp& app = theApp();
        SettingsStore::Load(app, QStringLiteral("/nonexistent/vx.ini"));
        app.m_strNick = QStringLiteral("bob");
        app.m_nListenPort = kListen;
        app.m_bTTS = 0;
        app.m_bInGame = 0;
        return openWindow(m_window, bindAddress, Activation::Active);
    }

    // The program run as it runs for the user, in the working folder, with vx.ini holding ini;
    // duringRun gets the window once it shows and must end it. Returns vx.ini afterwards.
    QByteArray runProgram(const QByteArray& ini,
                          const std::function<void(CTeamProxyDlg&)>& duringRun) {
        QFile file(QStringLiteral("vx.ini"));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(ini);
        file.close();
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dlg = qobject_cast<CTeamProxyDlg*>(widget))
                    duringRun(*dlg);
            }
        });
        theApp().InitInstance(QString(), QHostAddress(QStringLiteral("127.0.73.3")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    static QWidget* control(CTeamProxyDlg& dlg, const char* id) {
        return dlg.findChild<QWidget*>(QString::fromLatin1(id));
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void cleanup() { m_window.reset(); }

    void fitPutsTheWindowOnAScreen_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("placed");
        const QRect primary(0, 0, 1920, 1050);
        const QRect right(1920, 0, 1280, 1024);
        const QSize minimum(400, 300);
        QTest::newRow("on the screen") << QRect(100, 80, 900, 600) << minimum
                                       << QList<QRect>{primary} << QRect(100, 80, 900, 600);
        QTest::newRow("on the second screen")
            << QRect(2000, 100, 900, 600) << minimum << QList<QRect>{primary, right}
            << QRect(2000, 100, 900, 600);
        QTest::newRow("second screen unplugged")
            << QRect(2000, 100, 900, 600) << minimum << QList<QRect>{primary}
            << QRect(1020, 100, 900, 600);
        QTest::newRow("past the bottom left") << QRect(-500, 900, 900, 600) << minimum
                                              << QList<QRect>{primary} << QRect(0, 450, 900, 600);
        QTest::newRow("far away") << QRect(90000, -90000, 900, 600) << minimum
                                  << QList<QRect>{primary} << QRect(1020, 0, 900, 600);
        QTest::newRow("larger than the screen")
            << QRect(10, 10, 4000, 3000) << minimum << QList<QRect>{primary} << primary;
        QTest::newRow("smaller than the first layout")
            << QRect(10, 10, 50, 40) << minimum << QList<QRect>{primary} << QRect(10, 10, 400, 300);
        QTest::newRow("mostly on the second screen")
            << QRect(1800, 200, 900, 600) << minimum << QList<QRect>{primary, right}
            << QRect(1920, 200, 900, 600);
        QTest::newRow("panel at the top")
            << QRect(0, 0, 900, 600) << minimum << QList<QRect>{QRect(0, 30, 1920, 1050)}
            << QRect(0, 30, 900, 600);
        QTest::newRow("no screen known")
            << QRect(5, 6, 50, 40) << minimum << QList<QRect>{} << QRect(5, 6, 400, 300);
    }
    void fitPutsTheWindowOnAScreen() {
        QFETCH(QRect, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, placed);
        QCOMPARE(WindowPlacement::Fit(wanted, minimum, screens), placed);
    }

    // The first-start layout is the smallest the window gets; what it grows by goes to the chat
    // log, the Team list grows in height beside it, and the rest keeps its place by its edge.
    void theChatLogTakesTheRoom() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.73.1"));
        const QSize first = dlg.size();
        QCOMPARE(dlg.minimumSize(), first);
        QMap<QString, QRect> before;
        for (const char* id : {"1003", "1001", "1000", "1010", "1007", "1008", "1009"})
            before[QString::fromLatin1(id)] = control(dlg, id)->geometry();

        dlg.resize(first + QSize(200, 120));
        QTRY_COMPARE(dlg.size(), first + QSize(200, 120));
        QCOMPARE(control(dlg, "1008")->geometry(), before["1008"].adjusted(0, 0, 200, 120));
        QCOMPARE(control(dlg, "1007")->geometry(), before["1007"].adjusted(200, 0, 200, 120));
        QCOMPARE(control(dlg, "1009")->geometry(), before["1009"].adjusted(0, 120, 200, 120));
        QCOMPARE(control(dlg, "1000")->geometry(), before["1000"].translated(200, 0));
        QCOMPARE(control(dlg, "1010")->geometry(), before["1010"].translated(200, 0));
        QCOMPARE(control(dlg, "1003")->geometry(), before["1003"]);
        QCOMPARE(control(dlg, "1001")->geometry(), before["1001"]);

        dlg.resize(first - QSize(100, 100));
        QTRY_COMPARE(dlg.size(), first);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(control(dlg, qPrintable(it.key()))->geometry(), it.value());
    }

    // Quake 2 allows 15 characters in a nick: the widest still shows whole beside the scroll
    // bar, at any font size.
    void teamListShowsTheLongestNicks_data() {
        QTest::addColumn<qreal>("scale");
        for (const qreal scale : {1.0, 1.5, 2.0})
            QTest::addRow("%.2f", scale) << scale;
    }
    void teamListShowsTheLongestNicks() {
        QFETCH(qreal, scale);
        const QFont original = QApplication::font();
        QFont bigger = original;
        bigger.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(bigger);
        CoreWindow window(QString(), QHostAddress(QStringLiteral("127.0.73.2")));
        QApplication::setFont(original);
        CTeamProxyDlg& dlg = window.dlg;
        dlg.show();
        const QString nick(15, u'W');
        for (int i = 0; i < 40; ++i)
            dlg.m_teamList->AddString(nick);
        QTRY_VERIFY(dlg.m_teamList->verticalScrollBar()->isVisible());
        const int margin = dlg.m_teamList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin,
                                                                nullptr, dlg.m_teamList) +
                           1;
        const int textWidth = dlg.m_teamList->fontMetrics().horizontalAdvance(nick);
        QVERIFY2(dlg.m_teamList->viewport()->width() >= textWidth + 2 * margin,
                 qPrintable(QString::number(dlg.m_teamList->viewport()->width()) + u' ' +
                            QString::number(textWidth)));
        // The window grew for it; nothing reaches past its edge.
        QVERIFY(QRect(QPoint(0, 0), dlg.size()).contains(dlg.m_teamList->geometry()));
    }

    // The size and place the window had at the end come back at the next start.
    void sizeAndPlaceSurviveARestart() {
        QTemporaryDir folder;
        QDir::setCurrent(folder.path());
        QSize first;
        const QByteArray saved =
            runProgram("[User]\nNICK=bob\nLISTEN=2791\n", [&first](CTeamProxyDlg& dlg) {
                first = dlg.size();
                dlg.resize(first + QSize(100, 60));
                dlg.move(37, 29);
                QTest::qWait(50);
                dlg.findChild<QAction*>(QStringLiteral("32778"))->trigger();
            });
        QVERIFY(first.isValid());
        const QByteArray expected =
            "[Window]\nX=37\nY=29\nWIDTH=" + QByteArray::number(first.width() + 100) +
            "\nHEIGHT=" + QByteArray::number(first.height() + 60) + "\n";
        QVERIFY2(saved.endsWith(expected), saved.constData());

        QRect restored;
        runProgram(saved, [&restored](CTeamProxyDlg& dlg) {
            restored = QRect(dlg.pos(), dlg.size());
            dlg.findChild<QAction*>(QStringLiteral("32778"))->trigger();
        });
        QCOMPARE(restored, QRect(QPoint(37, 29), first + QSize(100, 60)));
        QDir::setCurrent(m_work.path());
    }

    // A place no screen has any more (a hand-edited file, a monitor unplugged) is pulled back
    // onto the screen, and a window smaller than the first layout is not made.
    void aPlaceOffTheScreenIsPulledBack() {
        QTemporaryDir folder;
        QDir::setCurrent(folder.path());
        QRect placed;
        QSize minimum;
        runProgram("[User]\nNICK=bob\nLISTEN=2791\n[Window]\nX=6000\nY=-4000\nWIDTH=90\n"
                   "HEIGHT=30\n",
                   [&](CTeamProxyDlg& dlg) {
                       placed = QRect(dlg.pos(), dlg.size());
                       minimum = dlg.minimumSize();
                       dlg.findChild<QAction*>(QStringLiteral("32778"))->trigger();
                   });
        QDir::setCurrent(m_work.path());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(minimum.isValid());
        QCOMPARE(placed.size(), minimum);
        QVERIFY2(screen.contains(placed),
                 qPrintable(QString::number(placed.x()) + u',' + QString::number(placed.y())));
    }

    // Another start asks the running window to the front through the window registry: it comes
    // back from the task bar and takes the focus. Anything else posted to it does nothing.
    void anotherStartBringsTheWindowToTheFront() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.73.4"));
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!dlg.isActiveWindow());
        dlg.showMinimized();
        QTRY_VERIFY(dlg.isMinimized());
        const QString windowClass = QString::fromLatin1(TeamProxyCore::kWindowClass);
        for (const QByteArray& junk : {QByteArray("front"), QByteArray("raise\n"),
                                       QByteArray("launch 1.2.3.4:27910\nfront\n")})
            QVERIFY(WindowRegistry::post(windowClass, QStringLiteral("127.0.73.4:2791"), junk));
        QTest::qWait(300);
        QVERIFY(dlg.isMinimized());
        QVERIFY(!dlg.isActiveWindow());
        QVERIFY(WindowRegistry::post(windowClass, QStringLiteral("127.0.73.4:2791"), "front\n"));
        QTRY_VERIFY(dlg.isActiveWindow());
        QVERIFY(!dlg.isMinimized());
        QVERIFY(dlg.isVisible());
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
