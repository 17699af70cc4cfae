/*
 * Follows the game state that server datagrams carry and turns it into what the player sees: the
 * map and nearest named location in the status text, a timed team report, "%" macros in outgoing
 * text, and replies to the p:team and p:loc commands. All of it shares ctx.reports: gameState
 * holds the map and player, locations holds the list for one map, and the status and timer fields
 * remember what was last shown or printed. FollowGameState must run for each datagram before the
 * other functions read anything, because they only see what it last followed. Replies are queued
 * to the game client as print messages.
 */
#include "proxy/TeamReports.h"

#include "app/CTeamProxyApp.h"
#include "platform/TickCount.h"
#include "platform/Win1252.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "team/ServerText.h"

#include <QDir>

namespace {

const char kUnknown[] = "unknown";
const char kUsage[] = "Usage: p:loc [add NAME | del | save]";
const char kNoPosition[] = "p:loc: no position known, not in a game";
const char kNoMap[] = "p:loc: no map known, not in a game";
const char kNoneNear[] = "no location within 500 units";

// The view models of the game's weapons, by folder, with the names the game gives them.
struct Weapon {
    const char* folder;
    const char* name;
};
// Looked up by exact, case-sensitive folder name in WeaponName; a folder not listed here falls
// back to its cleaned name.
constexpr Weapon kWeapons[] = {
    {"v_blast", "Blaster"},
    {"v_shotg", "Shotgun"},
    {"v_shotg2", "Super Shotgun"},
    {"v_machn", "Machinegun"},
    {"v_chain", "Chaingun"},
    {"v_handgr", "Grenades"},
    {"v_launch", "Grenade Launcher"},
    {"v_rocket", "Rocket Launcher"},
    {"v_hyperb", "HyperBlaster"},
    {"v_rail", "Railgun"},
    {"v_bfg", "BFG10K"},
};

// The three coordinates as decimal integers separated by single blanks, for example {100, -32, 24}
// gives "100 -32 24".
QByteArray position(const std::array<qint16, 3>& origin) {
    return QByteArray::number(origin[0]) + ' ' + QByteArray::number(origin[1]) + ' ' +
           QByteArray::number(origin[2]);
}

// Replies are prints, never console commands: a location name from a shared file or typed in
// the game is shown as it is and cannot run anything.
void reply(ProxyContext& ctx, const QByteArray& line) {
    // The level byte comes first, then the text, then the newline that ends the console line.
    ctx.queue.QueueToClient(svc_print, char(PRINT_HIGH) + line + '\n');
}

// The locations belong to the map being played.
const LocationList* currentLocations(const TeamReports& reports) {
    // Null when no map is known, or when the loaded list belongs to another map, so callers never
    // act on locations from the wrong level.
    const QByteArray& map = reports.gameState.MapName();
    if (map.isEmpty() || reports.locations.Map() != map)
        return nullptr;
    return &reports.locations;
}

const QByteArray* nearestName(const TeamReports& reports, const std::array<qint16, 3>& origin) {
    const LocationList* locations = currentLocations(reports);
    if (!locations)
        return nullptr;
    const LocationList::Location* nearest = locations->Nearest(origin);
    return nearest ? &nearest->name : nullptr;
}

QString badLinesNotice(const QString& path, const QList<int>& badLines) {
    const QString first = QString::number(badLines.first());
    if (badLines.size() == 1)
        return QStringLiteral("(") + path + QStringLiteral(": skipped line ") + first +
               QStringLiteral(", not \"X Y Z name\")");
    return QStringLiteral("(") + path + QStringLiteral(": skipped ") +
           QString::number(badLines.size()) +
           QStringLiteral(" lines that are not \"X Y Z name\", ") +
           QStringLiteral("the first is line ") + first + QStringLiteral(")");
}

void loadLocations(ProxyContext& ctx, const QByteArray& map) {
    LocationList& locations = ctx.reports.locations;
    // The warning names the old map and is shown before Load runs for the new one.
    if (locations.HasUnsavedChanges())
        ctx.host.ShowNotice(QStringLiteral("(Location changes on ") +
                            QString::fromLatin1(locations.Map()) +
                            QStringLiteral(" were not saved)"));
    QString source;
    QList<int> badLines;
    locations.Load(map, QDir::currentPath(), ctx.app.m_strQ2Path, &source, &badLines);
    // With no source reported, no count or bad-line notice is shown.
    if (source.isEmpty())
        return;
    ctx.host.ShowNotice(QStringLiteral("(Locations of ") + QString::fromLatin1(map) +
                        QStringLiteral(": ") + QString::number(locations.Locations().size()) +
                        QStringLiteral(" from ") + source + QStringLiteral(")"));
    if (!badLines.isEmpty())
        ctx.host.ShowNotice(badLinesNotice(source, badLines));
}

// The map, and the location while one is near: set only when it changes.
void showStatus(ProxyContext& ctx) {
    TeamReports& reports = ctx.reports;
    const QByteArray& map = reports.gameState.MapName();
    if (map.isEmpty())
        return;
    const PlayerState* player = reports.gameState.Player();
    const QByteArray* nearest = player ? nearestName(reports, player->origin) : nullptr;
    const QByteArray location = nearest ? *nearest : QByteArray();
    // Compares against what was last set, so the host's status text is set only on a change and
    // not on every datagram; statusShown false forces the next call through.
    if (reports.statusShown && map == reports.statusMap && location == reports.statusLocation)
        return;
    reports.statusShown = true;
    reports.statusMap = map;
    reports.statusLocation = location;
    QString status = QString::fromLatin1(map);
    if (!location.isEmpty())
        status += QStringLiteral(": ") + win1252::toUnicode(location);
    ctx.host.SetStatusText(status);
}

QString number(const PlayerState* player, int stat) {
    return player ? QString::number(player->stats[std::size_t(stat)])
                  : QString::fromLatin1(kUnknown);
}

QString nameOrUnknown(const QByteArray* name) {
    return name ? win1252::toUnicode(*name) : QString::fromLatin1(kUnknown);
}

QString macroValue(const TeamReports& reports, QChar macro) {
    const PlayerState* player = reports.gameState.Player();
    switch (macro.unicode()) {
    case u'h':
        // Each statistic reads as "unknown" until the player's state is known.
        return number(player, GameStateFollower::STAT_HEALTH);
    case u'a':
        return number(player, GameStateFollower::STAT_ARMOR);
    case u'W':
        return number(player, GameStateFollower::STAT_AMMO);
    case u'w': {
        const QByteArray name =
            player ? WeaponName(reports.gameState.Model(player->gunIndex)) : QByteArray();
        return name.isEmpty() ? QString::fromLatin1(kUnknown) : win1252::toUnicode(name);
    }
    case u'l':
        return nameOrUnknown(player ? nearestName(reports, player->origin) : nullptr);
    case u'd': {
        const auto death = reports.gameState.DeathOrigin();
        // "unknown" when no death is recorded, no location is near it, or the list is not for this
        // map.
        return nameOrUnknown(death ? nearestName(reports, *death) : nullptr);
    }
    default:
        return {};
    }
}

bool isMacro(QChar c) {
    return c == u'h' || c == u'a' || c == u'w' || c == u'W' || c == u'l' || c == u'd';
}

// The game's console at its smallest (640 pixels) holds this many characters on a line.
constexpr qsizetype kConsoleLine = 78;
// "p:team auto" takes at most an hour.
constexpr int kMaxTeamInterval = 3600;

void printTeam(ProxyContext& ctx) {
    const QList<TeammateStatus>& teammates = ctx.reports.teammates;
    if (teammates.isEmpty()) {
        reply(ctx, "No teammates linked");
        return;
    }
    const TeamStatus own = PlayerTeamStatus(ctx);
    // The game takes queued lines newest first: the last teammate is queued first.
    for (auto it = teammates.crbegin(); it != teammates.crend(); ++it) {
        const TeammateStatus& teammate = *it;
        QString line;
        if (!teammate.status)
            line = teammate.nick + QStringLiteral(" shares no state");
        else
            line = TeamStatusLine(teammate.nick, *teammate.status, &own, kConsoleLine);
        // The text is cut to 70 characters so that " (stale)", which is 8 characters, still fits
        // within the 78-character line.
        if (teammate.stale)
            line = line.left(kConsoleLine - 8) + QStringLiteral(" (stale)");
        reply(ctx, win1252::fromUnicode(line.left(kConsoleLine)));
    }
}

void printTeamWhenDue(ProxyContext& ctx) {
    TeamReports& reports = ctx.reports;
    if (!reports.teamPrintInterval || !reports.gameState.Player())
        return;
    const quint32 now = TickCount();
    // The signed difference survives wraparound of the tick counter: with teamPrintNext 0xFFFFFFF0
    // and now 5 the difference is 21, so the report is due.
    if (qint32(now - reports.teamPrintNext) < 0)
        return;
    // Counted from now rather than from the missed due time, so a late check prints once instead
    // of catching up several times.
    reports.teamPrintNext = now + reports.teamPrintInterval;
    printTeam(ctx);
}

// Skips blanks and tabs, then takes characters up to the next one and leaves at just past the
// word. For "  AUTO 30" it returns "auto" with at 6. At the end of the text it returns an empty
// word.
QByteArray word(const QByteArray& text, qsizetype& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const qsizetype start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t')
        ++at;
    return text.sliced(start, at - start).toLower();
}

void showPosition(ProxyContext& ctx) {
    const TeamReports& reports = ctx.reports;
    const PlayerState* player = reports.gameState.Player();
    if (!player || reports.gameState.MapName().isEmpty()) {
        reply(ctx, kNoPosition);
        return;
    }
    const QByteArray* name = nearestName(reports, player->origin);
    reply(ctx, "At " + position(player->origin) + " on " + reports.gameState.MapName() + ": " +
                   (name ? *name : QByteArray(kNoneNear)));
}

void addLocation(ProxyContext& ctx, const QByteArray& rawName) {
    TeamReports& reports = ctx.reports;
    // rawName is everything after "add", leading blank and original case included. A name that
    // cleans to nothing draws the usage line.
    const QByteArray name = LocationList::CleanName(rawName);
    if (name.isEmpty()) {
        reply(ctx, kUsage);
        return;
    }
    const PlayerState* player = reports.gameState.Player();
    // Locations can only be added to the list of the map being played.
    if (!player || !currentLocations(reports)) {
        reply(ctx, kNoPosition);
        return;
    }
    reports.locations.Add(player->origin, name);
    reply(ctx, "Added " + name + " at " + position(player->origin) + "; p:loc save keeps it");
}

void deleteLocation(ProxyContext& ctx) {
    TeamReports& reports = ctx.reports;
    const PlayerState* player = reports.gameState.Player();
    if (!player || !currentLocations(reports)) {
        reply(ctx, kNoPosition);
        return;
    }
    const QByteArray removed = reports.locations.RemoveNearest(player->origin);
    if (removed.isEmpty())
        reply(ctx, QByteArray("p:loc: ") + kNoneNear);
    else
        reply(ctx, "Deleted " + removed + "; p:loc save keeps it");
}

void saveLocations(ProxyContext& ctx) {
    TeamReports& reports = ctx.reports;
    if (!currentLocations(reports)) {
        reply(ctx, kNoMap);
        return;
    }
    // Used only in the reply texts; Save itself is given the working folder.
    const QByteArray file = "locs/" + reports.locations.Map() + ".loc";
    QString path;
    QString error;
    if (!reports.locations.Save(QDir::currentPath(), &path, &error)) {
        reply(ctx,
              "Cannot save " + file + ", the old file is kept: " + win1252::fromUnicode(error));
        return;
    }
    reply(ctx, "Saved " + QByteArray::number(reports.locations.Locations().size()) +
                   " locations to " + file);
}

} // namespace

void FollowGameState(ProxyContext& ctx, QByteArrayView datagram, const MessageSpans& messages,
                     const FrameReads& frames) {
    TeamReports& reports = ctx.reports;
    // Following comes first, because the map check below needs the map name this datagram may have
    // just set.
    reports.gameState.Follow(datagram, messages, frames);
    // A level that starts again names its map a moment later; until then the locations stay, so
    // changes not yet saved survive a restart of the same map.
    const QByteArray& map = reports.gameState.MapName();
    // Runs once when the followed map first differs from the list's map, not on every datagram.
    if (!map.isEmpty() && map != reports.locations.Map())
        loadLocations(ctx, map);
    if (ctx.app.m_bInGame) {
        showStatus(ctx);
        printTeamWhenDue(ctx);
    }
}

void ResetGameState(ProxyContext& ctx) {
    ctx.reports.gameState.Reset();
    // Forces the next in-game datagram to set the status text again, even for the same map and
    // location.
    ctx.reports.statusShown = false;
}

// "%%" gives "%", a known macro letter gives its value, and any other "%" is copied unchanged,
// including a final one. With health 75, "hp %h%%" becomes "hp 75%" and "%x" stays "%x".
QString ExpandTeamMacros(const ProxyContext& ctx, const QString& text) {
    if (!text.contains(u'%'))
        return text;
    QString expanded;
    expanded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 == text.size()) {
            expanded += c;
            continue;
        }
        const QChar macro = text[i + 1];
        if (macro == u'%') {
            expanded += u'%';
            ++i;
        } else if (isMacro(macro)) {
            expanded += macroValue(ctx.reports, macro);
            ++i;
        } else {
            expanded += c;
        }
    }
    return expanded;
}

QByteArray WeaponName(QByteArrayView model) {
    const qsizetype lastSlash = model.lastIndexOf('/');
    // The folder holding the last path element, so "models/weapons/v_rail/tris.md2" gives "v_rail"
    // and then "Railgun". A model with no "/" is taken whole as the folder.
    QByteArrayView folder = lastSlash < 0 ? model : model.first(lastSlash);
    folder = folder.sliced(folder.lastIndexOf('/') + 1);
    for (const Weapon& weapon : kWeapons) {
        if (folder == QByteArrayView(weapon.folder))
            return weapon.name;
    }
    return LocationList::CleanName(folder);
}

TeamStatus PlayerTeamStatus(const ProxyContext& ctx) {
    const TeamReports& reports = ctx.reports;
    // Filled in stages: outside a game only the default status, then the server and map, and the
    // player's numbers only once the player's state is known.
    TeamStatus status;
    if (!ctx.app.m_bInGame)
        return status;
    status.inGame = true;
    status.server = FormatServerText(ctx.app.m_strGameServerAddr, ctx.app.m_nGameServerPort);
    status.map = win1252::toUnicode(reports.gameState.MapName());
    const PlayerState* player = reports.gameState.Player();
    if (!player)
        return status;
    status.health = player->stats[GameStateFollower::STAT_HEALTH];
    status.armour = player->stats[GameStateFollower::STAT_ARMOR];
    // Alive is judged by health alone: any health above zero counts.
    status.alive = status.health > 0;
    status.weapon = win1252::toUnicode(WeaponName(reports.gameState.Model(player->gunIndex)));
    const QByteArray* nearest = nearestName(reports, player->origin);
    if (nearest)
        status.location = win1252::toUnicode(*nearest);
    return status;
}

void RunTeamCommand(ProxyContext& ctx, const QByteArray& arguments) {
    qsizetype at = 0;
    const QByteArray command = word(arguments, at);
    if (command.isEmpty()) {
        printTeam(ctx);
        return;
    }
    if (command != "auto") {
        reply(ctx, "Use p:team, or p:team auto N to print it every N seconds (0 stops)");
        return;
    }
    bool ok = false;
    // A missing or non-numeric word fails the conversion and draws the range reply.
    const int seconds = word(arguments, at).toInt(&ok);
    if (!ok || seconds < 0 || seconds > kMaxTeamInterval) {
        reply(ctx,
              "p:team auto takes seconds from 0 (off) to " + QByteArray::number(kMaxTeamInterval));
        return;
    }
    TeamReports& reports = ctx.reports;
    // Stored in milliseconds; 3600 s gives 3,600,000, which fits easily. An interval of zero is
    // what printTeamWhenDue treats as off.
    reports.teamPrintInterval = quint32(seconds) * 1000;
    // The first timed print comes one full interval after the command, not at once.
    reports.teamPrintNext = TickCount() + reports.teamPrintInterval;
    if (seconds == 0)
        reply(ctx, "Team state printing is off");
    else
        reply(ctx, "Team state every " + QByteArray::number(seconds) + " s while playing");
}

void RunLocationCommand(ProxyContext& ctx, const QByteArray& arguments) {
    qsizetype at = 0;
    const QByteArray command = word(arguments, at);
    if (command.isEmpty())
        showPosition(ctx);
    else if (command == "add")
        addLocation(ctx, arguments.sliced(at));
    else if (command == "del")
        deleteLocation(ctx);
    else if (command == "save")
        saveLocations(ctx);
    else
        reply(ctx, kUsage);
}
