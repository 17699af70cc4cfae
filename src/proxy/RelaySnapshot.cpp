/*
 * Copies the player's settings between the app and the relay's own snapshot, field for field: From
 * reads them out of the app, ApplyTo writes them back.
 */
#include "proxy/RelaySnapshot.h"

#include "app/CTeamProxyApp.h"

RelaySettings RelaySettings::From(const CTeamProxyApp& app) {
    RelaySettings settings;
    settings.tts = app.m_bTTS;
    settings.sayTeam = app.m_nSayTeam;
    settings.centerprint = app.m_bCenterprint;
    settings.irc = app.m_bIrc;
    settings.extSound = app.m_bExtSound;
    settings.spamGuard = app.m_bSpamGuard;
    settings.nickScan = app.m_bNickScan;
    settings.noGameTTS = app.m_bNoGameTTS;
    settings.q2Path = app.m_strQ2Path;
    return settings;
}

// Overwrites only these nine members of app and leaves the others alone; a field added to
// RelaySettings needs a line here and in From, or it will not carry over.
void RelaySettings::ApplyTo(CTeamProxyApp& app) const {
    app.m_bTTS = tts;
    app.m_nSayTeam = sayTeam;
    app.m_bCenterprint = centerprint;
    app.m_bIrc = irc;
    app.m_bExtSound = extSound;
    app.m_bSpamGuard = spamGuard;
    app.m_bNickScan = nickScan;
    app.m_bNoGameTTS = noGameTTS;
    app.m_strQ2Path = q2Path;
}
