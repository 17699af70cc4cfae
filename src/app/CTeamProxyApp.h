#pragma once

#include "proxy/ProtocolState.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class TeamProxyCore;

// The application object: the settings of vx.ini and the run-time fields every subsystem reads.
// Plain data on purpose, so the filters and dispatchers can be driven by tests without a window.
class CTeamProxyApp {
  public:
    // Settings, named after their ini keys.
    QString m_strNick;       // User/NICK
    int m_bTTS = 0;          // User/TTS
    QString m_strPassword;   // User/PASS
    int m_nListenPort = 0;   // User/LISTEN
    QString m_strLastMotd;   // User/LASTMOTD
    QString m_strServerAddr; // Server/ADDR
    int m_nServerPort = 0;   // Server/PORT
    QString m_strQ2Path;     // Paths/Q2PATH
    QString m_strQ2Cmd;      // Paths/Q2CMD
    int m_nSayTeam = 0;      // Client/SAY_TEAM
    int m_bCenterprint = 0;  // Client/CENTERPRINT
    int m_bIrc = 0;          // Client/IRC
    int m_bExtSound = 0;     // Client/EXTSOUND
    int m_bSpamGuard = 0;    // Client/SPAMGUARD
    int m_bNickScan = 0;     // Client/NICKSCAN
    int m_bNoGameTTS = 0;    // Client/NOGAMETTS
    // User/OLDSTYLE: links with Windows copies, whose hello sends the password in clear.
    int m_bOldStyleLinks = 0;
    int m_bTrayIcon = 0; // Desktop/TRAYICON
    int m_bNotify = 0;   // Desktop/NOTIFY
    // The main window's frame position and size when the program last ended; 0 by 0 when it
    // never showed.
    int m_nWindowX = 0;      // Window/X
    int m_nWindowY = 0;      // Window/Y
    int m_nWindowWidth = 0;  // Window/WIDTH
    int m_nWindowHeight = 0; // Window/HEIGHT

    // Run-time fields, never stored.
    QString m_strMyAddr;
    int m_nMyPort = 0;
    int m_bInGame = 0;
    QString m_strGameServerAddr;
    int m_nGameServerPort = 0;
    int m_bClientInPlay = 0;
    QByteArray m_strLastPrint;    // raw game text of the spam guard's last print
    ProtocolState m_gameProtocol; // the game connection's protocol; every launch resets it

    // The running core, whose fields the identity is built from.
    TeamProxyCore* m_pCore = nullptr;
    // --echo-log: every chat log line is also written to standard output (headless use).
    bool m_bEchoLog = false;
    // --launch: the game is launched once started, at this server first when it is not empty
    // (a checked "dotted-address:port"); a copy already running here is asked to instead.
    bool m_bLaunchAtStart = false;
    QString m_strLaunchServer;

    // The whole life of the program: load the settings, run the main window (or the core alone,
    // headless), save the settings.
    int InitInstance(const QString& startArgument, const QHostAddress& bindAddress,
                     bool headless = false);
    // vx.ini in the working folder.
    static QString SettingsPath();
    // The program's name, the caption of all its message boxes.
    static QString AppName();

    // "%s,%s,%s:%i": nick, password, local address, listen port, refreshed from the core.
    QString BuildIdentity();

  private:
    // A second start ends at once; it says why, and what the running copy was asked.
    void reportRunningCopy(const TeamProxyCore& core) const;
};

// The one application object of the process.
CTeamProxyApp& theApp();
