#pragma once

#include "app/CTeamProxyApp.h"
#include "team/CrossPathFilter.h"
#include "team/GuessThrottle.h"
#include "team/TeamContext.h"
#include "team/TeamHost.h"
#include "team/TeamLink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class RecordingTeamHost;

// A link that records what is written to it; one that is told to fail reports itself closed with
// an error on its next send, as a socket whose peer has gone does.
class RecordingLink : public TeamLink {
  public:
    explicit RecordingLink(RecordingTeamHost& host) : m_host(host) {}
    qint64 Send(QByteArrayView message) override;

    QList<QByteArray> sent;
    bool failSends = false;

  private:
    RecordingTeamHost& m_host;
};

// A TeamHost that records every call and keeps a Team list and a list of links the way the main
// window does, so the dispatch and the walks run without a window or sockets.
class RecordingTeamHost : public TeamHost {
  public:
    struct ShownLine {
        QString line;
        int tts;                  // the app's TTS switch during the call
        bool sayInChannel = true; // false for a teammate's line (ShowTeammateText)
        bool operator==(const ShownLine&) const = default;
    };

    explicit RecordingTeamHost(const CTeamProxyApp& app) : m_app(app) {}

    // A new link, anonymous unless a nick is given (it is then listed as identified).
    RecordingLink& addLink(const QString& nick = QString()) {
        m_owned.push_back(std::make_unique<RecordingLink>(*this));
        RecordingLink& link = *m_owned.back();
        links.append(&link);
        if (!nick.isEmpty()) {
            link.m_strPeerNick = nick;
            teamList.append(nick);
        }
        return link;
    }

    // The window's close handling of a link: entry and link go, an error is shown.
    void linkFailed(RecordingLink* link) {
        if (!links.removeOne(link))
            return;
        RemoveTeamEntry(link->m_strPeerNick);
        failed.append(link);
    }

    QList<TeamLink*> TeamLinks() const override { return links; }
    bool IsLinked(const TeamLink* link) const override {
        return links.contains(const_cast<TeamLink*>(link));
    }
    void ForgetLink(TeamLink* link) override {
        if (!links.removeOne(link))
            return;
        RemoveTeamEntry(link->m_strPeerNick);
        forgotten.append(link);
    }
    void AddTeamEntry(const QString& nick) override { teamList.append(nick); }
    void RemoveTeamEntry(const QString& nick) override {
        if (nick.isEmpty())
            return;
        for (qsizetype i = 1; i < teamList.size(); ++i) {
            if (teamList[i].compare(nick, Qt::CaseInsensitive) == 0) {
                teamList.removeAt(i);
                return;
            }
        }
    }
    void ShowTeamText(const QString& line) override { shown.append({line, m_app.m_bTTS}); }
    void ShowTeammateText(const QString& line) override {
        shown.append({line, m_app.m_bTTS, false});
    }
    void ShowNotice(const QString& line) override { notices.append(line); }
    void SendMircCommand(const QString& line) override { mircCommands.append(line); }
    QString NickText() const override { return nickText; }
    QStringList IrcRelayEntries() const override { return ircRelayList; }
    QString IrcRelayIdentity(const QString& nick) const override {
        return ircIdentities.value(nick);
    }
    void PlaySoundCue(const QString& name) override { soundCues.append(name); }
    void TakeServerText(const QString& text) override { serverTexts.append(text); }
    void TeammateFeaturesKnown(TeamLink& link) override { announced.append(&link); }
    void TeammateStatusChanged(TeamLink& link) override { statusChanged.append(&link); }
    Admission AdmitLink(TeamLink* link, const QString&) override {
        if (admission == Admission::Refused)
            ForgetLink(link);
        return admission;
    }
    // Every wrong password comes from one address here.
    void WrongPassword(TeamLink* link, const QString& nick) override {
        throttle.RecordFailure(0x0a000007, nick, 0);
        notices.append(throttle.Notice());
        ForgetLink(link);
    }
    bool FirstCopy(bool throughIrc, quint8 code, const QString& payload) override {
        const auto path = throughIrc ? CrossPathFilter::Path::Irc : CrossPathFilter::Path::Link;
        return crossPath.Admit(path, code, payload, 0);
    }

    // Everything written to any link, in link order.
    int messagesSent() const {
        int n = 0;
        for (const auto& link : m_owned)
            n += int(link->sent.size());
        return n;
    }

    QString nickText = QStringLiteral("Nick");
    QStringList teamList{QStringLiteral("Nick")};
    QStringList ircRelayList;
    QHash<QString, QString> ircIdentities; // IRC nick -> what its TC_IDENTITY told
    QList<TeamLink*> links;
    // What AdmitLink answers for a link that passed the password test.
    Admission admission = Admission::New;
    GuessThrottle throttle;
    CrossPathFilter crossPath;

    QList<TeamLink*> forgotten;
    QList<TeamLink*> failed;
    QList<ShownLine> shown;
    QStringList notices;
    QStringList mircCommands;
    QStringList soundCues;
    QStringList serverTexts;
    QList<TeamLink*> announced;
    QList<TeamLink*> statusChanged;

  private:
    const CTeamProxyApp& m_app;
    std::vector<std::unique_ptr<RecordingLink>> m_owned;
};

inline qint64 RecordingLink::Send(QByteArrayView message) {
    if (failSends) {
        m_host.linkFailed(this);
        return -1;
    }
    sent.append(message.toByteArray());
    return message.size();
}

// One complete set of state for a dispatch call: app, pending pings and host.
struct TeamFixture {
    TeamFixture() {
        app.m_strNick = QStringLiteral("Nick");
        app.m_strPassword = QStringLiteral("marzipo");
        app.m_strMyAddr = QStringLiteral("127.0.0.1");
        app.m_nListenPort = 2791;
    }
    CTeamProxyApp app;
    QList<PingRecord> pendingPings;
    RecordingTeamHost host{app};
    TeamContext ctx{app, pendingPings, host};
};
