#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TeamLink;

// What the team dispatch and the sending walks need from the rest of the program. The main
// window implements it; tests implement it with a recorder, so the dispatch runs without sockets
// or a window.
class TeamHost {
  public:
    virtual ~TeamHost() = default;

    // The live links, in the order they were made.
    virtual QList<TeamLink*> TeamLinks() const = 0;
    virtual bool IsLinked(const TeamLink* link) const = 0;
    // Closes the link and forgets it: its nick leaves the Team list, the link leaves the list of
    // links, nothing is shown.
    virtual void ForgetLink(TeamLink* link) = 0;
    // Appends a teammate's nick to the Team list.
    virtual void AddTeamEntry(const QString& nick) = 0;
    // Deletes the first teammate entry that matches the nick ignoring case.
    virtual void RemoveTeamEntry(const QString& nick) = 0;

    // Shows one team line: chat log, speech (subject to the app's TTS flag), game, IRC echo.
    virtual void ShowTeamText(const QString& line) = 0;
    // Shows a line that came from a teammate, over a link or through IRC: as ShowTeamText, but
    // not said in the IRC channel. The copy where a line was typed says it there, once; were
    // every copy that shows it to say it too, the channel would hear it once per teammate.
    virtual void ShowTeammateText(const QString& line) = 0;
    // Shows a notice of the program's own in the chat log only (not spoken, not sent).
    virtual void ShowNotice(const QString& line) = 0;
    // Has the IRC client run one command line.
    virtual void SendMircCommand(const QString& line) = 0;
    // The current text of the Nick edit.
    virtual QString NickText() const = 0;
    // Entries of the IRC relay list, in order.
    virtual QStringList IrcRelayEntries() const = 0;
    // What the relay entry of that IRC nick told of itself with TC_IDENTITY, or empty.
    virtual QString IrcRelayIdentity(const QString& nick) const = 0;
    // Plays a teammate's sound cue.
    virtual void PlaySoundCue(const QString& name) = 0;
    // A posted server text becomes the Server field, and the server when it holds a dotted
    // address.
    virtual void TakeServerText(const QString& text) = 0;
    // A linked teammate announced what more its copy speaks (TC_FEATURES), or sent its state: the
    // link's fields already hold it.
    virtual void TeammateFeaturesKnown(TeamLink& link) = 0;
    virtual void TeammateStatusChanged(TeamLink& link) = 0;

    // What becomes of a link whose first hello passed the password test under that nick.
    enum class Admission {
        // The teammate's only link: it is listed and greeted.
        New,
        // It takes the place of the teammate's earlier link, which has closed quietly: the
        // teammate stays listed, nothing is shown.
        Replaces,
        // The teammate is linked already; this link has been closed.
        Refused,
    };
    virtual Admission AdmitLink(TeamLink* link, const QString& nick) = 0;
    // A first hello with another password: the link is closed and the failure counted.
    virtual void WrongPassword(TeamLink* link, const QString& nick) = 0;
    // False when the message is the second copy of one that came the other way (link or
    // IRC); see CrossPathFilter.
    virtual bool FirstCopy(bool throughIrc, quint8 code, const QString& payload) = 0;
};
