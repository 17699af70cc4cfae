#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// How a teammate stands, as their copy follows their game: what the team list and "p:team"
// show. Copies that announce "state" send it to each other (TC_STATE); no other peer ever sees
// it.
struct TeamStatus {
    bool inGame = false;
    // "host:port" of the server played on, and the map there; empty while not in game.
    QString server;
    QString map;
    bool alive = false;
    int health = 0;
    int armour = 0;
    // The weapon in hand and the nearest named place; empty when unknown.
    QString weapon;
    QString location;

    bool operator==(const TeamStatus&) const = default;
};

// A teammate as the team list and "p:team" show them: no state from a copy that shares none,
// and stale when an in-game state has not been refreshed for a while.
struct TeammateStatus {
    QString nick;
    std::optional<TeamStatus> status;
    bool stale = false;

    bool operator==(const TeammateStatus&) const = default;
};

// The payload of TC_STATE: UTF-8 fields separated by tabs, a version first. Text fields lose
// tabs and control characters and are cut to 100 bytes, so a state
// always fits one team message.
QByteArray EncodeTeamStatus(const TeamStatus& status);
// Reads a TC_STATE payload; nothing for one that is not a state (too few fields, a number that
// is no number). Fields a later version may add after the known ones are ignored.
std::optional<TeamStatus> DecodeTeamStatus(QByteArrayView payload);

// How a teammate stands, without the nick: "85/50 Railgun at upper rail", "dead at lower
// rail", "is not playing". A teammate on another server or map than own says where; own may be
// null when this copy's game is not known.
QString TeamStatusSummary(const TeamStatus& status, const TeamStatus* own);
// One short line for the game console and the log, "Bob 85/50 Railgun at upper rail", at most
// maxLength characters (cut with "...").
QString TeamStatusLine(const QString& nick, const TeamStatus& status, const TeamStatus* own,
                       qsizetype maxLength);
