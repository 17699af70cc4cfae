#include "app/CTeamProxyApp.h"

#include "app/CTeamProxyDlg.h"
#include "app/SettingsStore.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QThread>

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

int CTeamProxyApp::InitInstance(const QString& startArgument, const QHostAddress& bindAddress) {
    // The relay runs on this thread; raising it is best effort and needs no privilege.
    QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
    const QString path = SettingsPath();
    // A save cut short (a crash, power lost) leaves its temporary file, which may hold the
    // password.
    AtomicFile::RemoveLeftovers(path);
    SettingsStore::Load(*this, path);
    {
        CTeamProxyDlg dlg(startArgument, bindAddress);
        if (dlg.OnInitDialog())
            dlg.exec();
    }
    QString error;
    if (!SettingsStore::Save(*this, path, &error))
        std::fprintf(
            stderr,
            "vexbridge: the settings could not be saved to %s: %s (the old file is unchanged)\n",
            qPrintable(path), qPrintable(error));
    return 0;
}

QString CTeamProxyApp::BuildIdentity() {
    if (m_pMainWnd) {
        m_pMainWnd->UpdateData(true);
        m_strNick = m_pMainWnd->m_strNickText;
        m_strServerAddr = m_pMainWnd->m_strServerHost;
        m_nServerPort = int(m_pMainWnd->m_nPort);
        m_strMyAddr = m_pMainWnd->m_strLocalAddr;
    }
    m_nMyPort = m_nListenPort;
    // Joined, not formatted: a nick or a password may hold "%1" of its own.
    return m_strNick + u',' + m_strPassword + u',' + m_strMyAddr + u':' +
           QString::number(m_nMyPort);
}
