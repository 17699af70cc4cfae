#pragma once

#include "GameMessages.h"
#include "app/CTeamProxyApp.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ListedNicks.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "proxy/SuppressionWindow.h"
#include "proxy/TeamReports.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A ProxyHost that records every call, so the filters can be driven without a window or sockets.
class RecordingHost : public ProxyHost {
  public:
    struct TeamCommand {
        quint8 code;
        QString text;
        bool operator==(const TeamCommand&) const = default;
    };
    struct ShownLine {
        QString line;
        int tts; // the app's TTS switch during the call
        bool operator==(const ShownLine&) const = default;
    };

    explicit RecordingHost(const CTeamProxyApp& app) : m_app(app) {}

    void SendTeamCommand(quint8 code, const QString& text) override {
        teamCommands.append({code, text});
    }
    void ShowTeamText(const QString& line) override { shown.append({line, m_app.m_bTTS}); }
    void ShowNotice(const QString& line) override { notices.append(line); }
    void SendMircCommand(const QString& line) override { mircCommands.append(line); }
    void FireCounter(const QString& url) override { counters.append(url); }
    void SetStatusText(const QString& text) override { statusTexts.append(text); }
    QString NickText() const override { return nickText; }
    QStringList TeamListEntries() const override { return teamList; }
    QStringList IrcRelayEntries() const override { return ircRelayList; }
    bool IrcRelayOn() const override { return ircRelayOn; }
    bool PlayDesktopSound(const QString& path) override {
        desktopSounds.append(path);
        return desktopSoundWorks;
    }

    bool nothingCalled() const {
        return teamCommands.isEmpty() && shown.isEmpty() && mircCommands.isEmpty() &&
               counters.isEmpty() && statusTexts.isEmpty() && desktopSounds.isEmpty();
    }

    QString nickText = QStringLiteral("Nick");
    QStringList teamList;
    QStringList ircRelayList;
    bool ircRelayOn = true;
    bool desktopSoundWorks = true;

    QList<TeamCommand> teamCommands;
    QList<ShownLine> shown;
    QStringList mircCommands;
    QStringList notices;
    QStringList counters;
    QStringList statusTexts;
    QStringList desktopSounds;

  private:
    const CTeamProxyApp& m_app;
};

// One complete set of state for a filter call: app, queue, suppression window, host, the
// followed game state and the listed nicks.
struct ProxyFixture {
    CTeamProxyApp app;
    InjectionQueue queue;
    SuppressionWindow suppression;
    RecordingHost host{app};
    TeamReports reports;
    ListedNicks nicks;
    ProxyContext ctx{app, queue, suppression, host, reports, nicks};

    // Empties the queue through the real delivery, into empty server datagrams, and returns the
    // messages in the order the game would process them.
    QList<QByteArray> drainQueue() {
        QList<QByteArray> messages;
        while (!queue.isEmpty()) {
            QByteArray datagram(8, '\0');
            queue.DeliverInto(datagram);
            if (datagram.size() == 8)
                break; // nothing fits: the caller sees the queue still full
            messages += SplitMessages(datagram.sliced(8));
        }
        return messages;
    }
};
