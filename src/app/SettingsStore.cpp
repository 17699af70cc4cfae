/*
 * Load reads each key of vx.ini through IniFile with a default, then replaces values nothing can
 * use: a blank nick, a listen port outside 0..65535, and window geometry beyond the limits below.
 * Save first loads the existing file, refuses to go on when a file that exists cannot be read,
 * then writes every key and hands IniFile's result back. Load and Save use the same section and
 * key names, so a saved file loads back to the same settings.
 */
#include "app/SettingsStore.h"

#include "app/CTeamProxyApp.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char kUser[] = "User";
constexpr char kServer[] = "Server";
constexpr char kPaths[] = "Paths";
constexpr char kClient[] = "Client";
// The desktop's own switches; copies for other systems ignore the section.
constexpr char kDesktop[] = "Desktop";
constexpr char kWindow[] = "Window";

// Window coordinates of any real desktop; anything beyond comes from a hand-edited file.
constexpr int kMaxCoordinate = 32767;

// Used both as the default for a missing NICK and as the replacement for a blank one.
const QString kDefaultNick = QStringLiteral("Player");

} // namespace

void SettingsStore::Load(CTeamProxyApp& app, const QString& path) {
    IniFile ini(path);
    ini.load();

    app.m_strNick = ini.readText(kUser, "NICK", kDefaultNick);
    // Trimmed first, so a nick of only spaces also becomes "Player".
    if (app.m_strNick.trimmed().isEmpty())
        app.m_strNick = kDefaultNick;
    app.m_bTTS = ini.readInt(kUser, "TTS", 0);
    app.m_strPassword = ini.readText(kUser, "PASS", QStringLiteral("marzipo"));
    app.m_bOldStyleLinks = ini.readInt(kUser, "OLDSTYLE", 0);
    // Port 0 passes the range check and is kept; 70000 or -1 become 2791.
    app.m_nListenPort = ini.readInt(kUser, "LISTEN", 2791);
    // A hand-edited port no socket can have gets the default rather than being cut to 16 bits.
    if (app.m_nListenPort < 0 || app.m_nListenPort > 65535)
        app.m_nListenPort = 2791;
    app.m_strLastMotd = ini.readText(kUser, "LASTMOTD", QString());
    app.m_strServerAddr = ini.readText(kServer, "ADDR", QStringLiteral("127.0.0.1"));
    app.m_nServerPort = ini.readInt(kServer, "PORT", 27910);
    // The default ends in a slash because LaunchGame appends "baseq2/vx.cfg" to this path
    // directly.
    app.m_strQ2Path = ini.readText(kPaths, "Q2PATH", QDir::homePath() + QStringLiteral("/.yq2/"));
    app.m_strQ2Cmd = ini.readText(kPaths, "Q2CMD", QStringLiteral("quake2"));
    app.m_nSayTeam = ini.readInt(kClient, "SAY_TEAM", 0);
    app.m_bCenterprint = ini.readInt(kClient, "CENTERPRINT", 1);
    app.m_bIrc = ini.readInt(kClient, "IRC", 0);
    app.m_bExtSound = ini.readInt(kClient, "EXTSOUND", 0);
    app.m_bSpamGuard = ini.readInt(kClient, "SPAMGUARD", 0);
    app.m_bNickScan = ini.readInt(kClient, "NICKSCAN", 1);
    app.m_bNoGameTTS = ini.readInt(kClient, "NOGAMETTS", 1);
    app.m_bTrayIcon = ini.readInt(kDesktop, "TRAYICON", 1);
    app.m_bNotify = ini.readInt(kDesktop, "NOTIFY", 1);

    app.m_nWindowX = ini.readInt(kWindow, "X", 0);
    app.m_nWindowY = ini.readInt(kWindow, "Y", 0);
    app.m_nWindowWidth = ini.readInt(kWindow, "WIDTH", 0);
    app.m_nWindowHeight = ini.readInt(kWindow, "HEIGHT", 0);
    // Low bound differs per value: -32767 for X and Y, 1 for the sizes; for example X = -40000 or
    // WIDTH = 0 fails.
    auto within = [](int value, int low) { return value >= low && value <= kMaxCoordinate; };
    const bool usable = within(app.m_nWindowX, -kMaxCoordinate) &&
                        within(app.m_nWindowY, -kMaxCoordinate) && within(app.m_nWindowWidth, 1) &&
                        within(app.m_nWindowHeight, 1);
    // All four are cleared together, so a window is never placed from part of a stored geometry;
    // the zero sizes also make Save skip the Window keys.
    if (!usable) {
        app.m_nWindowX = 0;
        app.m_nWindowY = 0;
        app.m_nWindowWidth = 0;
        app.m_nWindowHeight = 0;
    }
}

bool SettingsStore::Save(const CTeamProxyApp& app, const QString& path, QString* error) {
    IniFile ini(path);
    // A file that exists but cannot be read is left alone rather than replaced by one that
    // lost everything but these keys.
    if (!ini.load() && QFileInfo::exists(path)) {
        if (error)
            *error =
                QStringLiteral("the old file cannot be read; make it readable, then try again");
        return false;
    }

    ini.writeText(kUser, "NICK", app.m_strNick);
    ini.writeInt(kUser, "TTS", app.m_bTTS);
    ini.writeText(kUser, "PASS", app.m_strPassword);
    ini.writeInt(kUser, "LISTEN", app.m_nListenPort);
    ini.writeText(kUser, "LASTMOTD", app.m_strLastMotd);
    ini.writeInt(kUser, "OLDSTYLE", app.m_bOldStyleLinks);
    ini.writeText(kServer, "ADDR", app.m_strServerAddr);
    ini.writeInt(kServer, "PORT", app.m_nServerPort);
    ini.writeText(kPaths, "Q2PATH", app.m_strQ2Path);
    ini.writeText(kPaths, "Q2CMD", app.m_strQ2Cmd);
    ini.writeInt(kClient, "SAY_TEAM", app.m_nSayTeam);
    ini.writeInt(kClient, "CENTERPRINT", app.m_bCenterprint);
    ini.writeInt(kClient, "IRC", app.m_bIrc);
    ini.writeInt(kClient, "EXTSOUND", app.m_bExtSound);
    ini.writeInt(kClient, "SPAMGUARD", app.m_bSpamGuard);
    ini.writeInt(kClient, "NICKSCAN", app.m_bNickScan);
    ini.writeInt(kClient, "NOGAMETTS", app.m_bNoGameTTS);
    ini.writeInt(kDesktop, "TRAYICON", app.m_bTrayIcon);
    ini.writeInt(kDesktop, "NOTIFY", app.m_bNotify);
    // Only a window that has been shown has a size and place to remember.
    if (app.m_nWindowWidth > 0 && app.m_nWindowHeight > 0) {
        ini.writeInt(kWindow, "X", app.m_nWindowX);
        ini.writeInt(kWindow, "Y", app.m_nWindowY);
        ini.writeInt(kWindow, "WIDTH", app.m_nWindowWidth);
        ini.writeInt(kWindow, "HEIGHT", app.m_nWindowHeight);
    }
    // The result and any *error come straight from IniFile's save.
    return ini.save(error);
}
