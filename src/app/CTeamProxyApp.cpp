#include "app/CTeamProxyApp.h"

#include "app/CTeamProxyDlg.h"
#include "app/HeadlessConsole.h"
#include "app/SettingsStore.h"
#include "app/TeamProxyCore.h"
#include "platform/AtomicFile.h"
#include "platform/SignalWatcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

CTeamProxyApp& theApp() {
    static CTeamProxyApp app;
    return app;
}

QString CTeamProxyApp::SettingsPath() {
    return QDir::current().filePath(QStringLiteral("vx.ini"));
}

QString CTeamProxyApp::AppName() {
    return QStringLiteral("Vexbridge");
}

int CTeamProxyApp::InitInstance(const QString& startArgument, const QHostAddress& bindAddress,
                                bool headless) {
    const QString path = SettingsPath();
    // A save cut short (a crash, power lost) leaves its temporary file, which may hold the
    // password.
    AtomicFile::RemoveLeftovers(path);
    SettingsStore::Load(*this, path);
    {
        TeamProxyCore core(startArgument, bindAddress);
        if (m_bLaunchAtStart)
            core.LaunchAtStart(m_strLaunchServer);
        if (headless) {
            m_bEchoLog = true;
            HeadlessConsole console(core);
            // The desktop ending the program (logout, shutdown, kill) says goodbye as Exit does.
            SignalWatcher endings;
            QObject::connect(&endings, &SignalWatcher::caught, &core,
                             [] { QCoreApplication::quit(); });
            if (core.Start()) {
                console.Start();
                QCoreApplication::exec();
                core.Shutdown();
            } else {
                reportRunningCopy(core);
            }
        } else {
            CTeamProxyDlg dlg(core);
            SignalWatcher endings;
            // Every window closes, message boxes and Preferences included, so that no nested
            // loop keeps the main window's from ending; the main window says goodbye without
            // asking, as the desktop is ending the program.
            QObject::connect(&endings, &SignalWatcher::caught, &dlg, [&dlg] {
                dlg.EndWithoutAsking();
                QApplication::closeAllWindows();
            });
            if (dlg.OnInitDialog()) {
                // An ordinary window, not a modal one: the program's other windows (the tray's
                // menu, notifications) stay usable beside it.
                QObject::connect(&dlg, &QDialog::finished, &dlg, [] { QCoreApplication::quit(); });
                dlg.show();
                QApplication::exec();
            } else {
                reportRunningCopy(core);
            }
        }
    }
    QString error;
    if (!SettingsStore::Save(*this, path, &error))
        std::fprintf(
            stderr,
            "vexbridge: the settings could not be saved to %s: %s (the old file is unchanged)\n",
            qPrintable(path), qPrintable(error));
    return 0;
}

void CTeamProxyApp::reportRunningCopy(const TeamProxyCore& core) const {
    const QString running = core.m_strLocalAddr + u':' + QString::number(m_nListenPort);
    std::fprintf(stderr, "vexbridge: a copy already runs here as %s; it was asked to %s\n",
                 qPrintable(running),
                 m_bLaunchAtStart ? "launch the game" : "bring its window to the front");
}

QString CTeamProxyApp::BuildIdentity() {
    if (m_pCore) {
        m_strNick = m_pCore->m_strNickText;
        m_strServerAddr = m_pCore->m_strServerHost;
        m_nServerPort = int(m_pCore->m_nPort);
        m_strMyAddr = m_pCore->m_strLocalAddr;
    }
    m_nMyPort = m_nListenPort;
    // Joined, not formatted: a nick or a password may hold "%1" of its own.
    return m_strNick + u',' + m_strPassword + u',' + m_strMyAddr + u':' +
           QString::number(m_nMyPort);
}
