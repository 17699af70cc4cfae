#pragma once

#include "team/TeamStatus.h"

#include <QString>
#include <QStringList>

class CTeamProxyApp;

// What the relay's filters read of the player's settings. The relay keeps its own copy and
// takes a new one whole whenever the settings change.
struct RelaySettings {
    int tts = 0;
    int sayTeam = 0;
    int centerprint = 0;
    int irc = 0;
    int extSound = 0;
    int spamGuard = 0;
    int nickScan = 0;
    int noGameTTS = 0;
    QString q2Path;

    static RelaySettings From(const CTeamProxyApp& app);
    void ApplyTo(CTeamProxyApp& app) const;
};

// The names the filters look for and sign with: the nick, the text of the Nick field, the Team
// list (entry 0 the own nick) and the IRC relay list.
struct RelayNames {
    QString nick;
    QString nickText;
    QStringList team;
    QStringList ircRelay;
};

// What the relay tells the rest of the program of the game, whenever it changes.
struct RelayGameState {
    int inGame = 0;
    QString serverAddr;
    int serverPort = 0;
    int sayTeam = 0;
    int centerprint = 0;
    // How the player stands, for the teammates.
    TeamStatus status;

    bool operator==(const RelayGameState&) const = default;
};
