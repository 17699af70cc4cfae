#pragma once

// What the in-process window tests share: a teammate played by hand over a real TCP link, the
// chat log's text, and a closer for the message boxes the window opens.

#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "app/TeamProxyCore.h"
#include "irc/CChatLogEdit.h"
#include "team/TeamCodes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

constexpr quint16 kListen = 2791;

class Teammate {
  public:
    Teammate(const QString& host, const QString& bindAddress) {
        m_socket.bind(QHostAddress(bindAddress), 0);
        m_socket.connectToHost(host, kListen);
    }
    bool connected() { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(quint8 code, const QByteArray& text) {
        m_socket.write(char(code) + text);
        m_socket.flush();
        QTest::qWait(30); // one message per read on the other side
    }
    void hello(const QByteArray& nick, const QByteArray& password = "secret") {
        send(team::TC_HELLO, nick + "," + password + ",127.0.4.200:2791");
    }
    // Waits for the next message while the window's event loop goes on. A read is cut at its first
    // zero byte, the end of the program's messages, as a Windows copy reads it.
    QByteArray receive(int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (m_socket.bytesAvailable() == 0 && t.elapsed() < timeoutMs)
            QTest::qWait(10);
        QByteArray message = m_socket.read(512);
        const qsizetype nul = message.indexOf('\0');
        return nul >= 0 ? message.first(nul) : message;
    }
    // Everything that arrived, zero bytes and all.
    QByteArray drain(int settleMs = 300) {
        QTest::qWait(settleMs);
        return m_socket.readAll();
    }
    bool closed() { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    void close() { m_socket.disconnectFromHost(); }

  private:
    QTcpSocket m_socket;
};

// A core and its window, made as the program makes them; the window goes first.
struct CoreWindow {
    CoreWindow(const QString& startArgument, const QHostAddress& bindAddress)
        : core(startArgument, bindAddress), dlg(core) {}
    TeamProxyCore core;
    CTeamProxyDlg dlg;
};

// A private runtime folder (the local IPC's sockets live there, only for this user) for the
// program made in this process.
inline void useRuntimeFolder(const QString& runtime) {
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QString chatLog(CTeamProxyDlg& dlg) {
    return dlg.m_chatLog->toPlainText();
}

// The settings the window tests start from: none read from a file, nick with the password
// "secret", no speech, not in game. Their teammates are played by hand as Windows copies, with
// a clear hello, so old-style links are allowed.
inline CTeamProxyApp& windowTestSettings(const QString& nick = QStringLiteral("bob")) {
    CTeamProxyApp& app = theApp();
    SettingsStore::Load(app, QStringLiteral("/nonexistent/vx.ini"));
    app.m_strNick = nick;
    app.m_strPassword = QStringLiteral("secret");
    app.m_bOldStyleLinks = 1;
    app.m_nListenPort = kListen;
    app.m_bTTS = 0;
    app.m_bInGame = 0;
    return app;
}

enum class Activation { Shown, Active };

// Makes a core and its window on bindAddress from the settings in theApp(), as the program
// does, and shows it; Activation::Active also waits until the window has the focus.
inline CTeamProxyDlg& openWindow(std::unique_ptr<CoreWindow>& window, const QString& bindAddress,
                                 Activation activation = Activation::Shown) {
    window = std::make_unique<CoreWindow>(QString(), QHostAddress(bindAddress));
    CTeamProxyDlg& dlg = window->dlg;
    if (!dlg.OnInitDialog())
        qFatal("the window did not start");
    dlg.show();
    if (activation == Activation::Active && !QTest::qWaitForWindowActive(&dlg))
        qFatal("the window did not become active");
    return dlg;
}

// Links mate under nick: its hello, the window's hello in answer, and the "joined" line.
inline void linkTeammate(Teammate& mate, CTeamProxyDlg& dlg, const QByteArray& nick) {
    QTRY_VERIFY(mate.connected());
    mate.hello(nick);
    const QByteArray reply = mate.receive();
    QVERIFY(!reply.isEmpty());
    QCOMPARE(quint8(reply.at(0)), team::TC_HELLO);
    QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(") + QString::fromLatin1(nick) +
                                      QStringLiteral(" joined)")));
}

// Answers the question asked before the program ends with button, each time it shows, and
// keeps what it said.
class EndQuestionAnswer : public QObject {
  public:
    explicit EndQuestionAnswer(QMessageBox::StandardButton button) {
        connect(&m_timer, &QTimer::timeout, this, [this, button] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->objectName() != QLatin1String("endQuestion"))
                    continue;
                details << box->informativeText();
                box->button(button)->click();
            }
        });
        m_timer.start(20);
    }
    QStringList details;

  private:
    QTimer m_timer;
};

// Answers every message box that opens while it lives, and keeps their texts.
class BoxCloser : public QObject {
  public:
    BoxCloser() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->accept();
                }
            }
        });
        m_timer.start(20);
    }
    QStringList texts;

  private:
    QTimer m_timer;
};
