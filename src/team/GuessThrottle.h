#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

// Slows whoever guesses the team password. After the n-th wrong password from an address in the
// last ten minutes, the next hello from there waits 2^n x 100 ms, at most 30 s. The addresses
// live in a table of bounded size: when it is full, the address whose last failure is oldest
// makes room. Every failure is counted for one notice that is updated in place, not shown as a
// line each; a failure after ten quiet minutes starts a new notice.
class GuessThrottle {
  public:
    static constexpr quint32 kFirstDelayMs = 100;
    static constexpr quint32 kMaxDelayMs = 30000;
    static constexpr quint32 kMemoryMs = 10 * 60 * 1000;
    static constexpr qsizetype kMaxAddresses = 1024;

    // A wrong password from address (IPv4, host order), with the nick its hello claimed. True
    // when this failure starts a new notice rather than updating the last one.
    bool RecordFailure(quint32 address, const QString& nick, quint32 now);
    // How long a hello from address must still wait at now; 0 when it may be heard.
    quint32 WaitFor(quint32 address, quint32 now) const;
    // How long the n-th failure makes the next hello wait.
    static quint32 DelayAfter(int failures);

    // "(Bad password from bob)" for the first failure of a notice, then
    // "(12 wrong passwords from 10.0.0.5, last as "bob")", or "... from 3 addresses, last from
    // 10.0.0.5 as "bob")" when more than one address is remembered.
    QString Notice() const;
    qint64 NoticeFailures() const { return m_noticeFailures; }
    qsizetype Addresses() const { return m_sources.size(); }
    // A claimed nick as the notice shows it: at most 32 characters, on one line.
    static QString ShownNick(const QString& nick);

  private:
    struct Source {
        int failures = 0;
        quint32 lastTick = 0;
    };
    void makeRoom();

    QHash<quint32, Source> m_sources;
    qint64 m_noticeFailures = 0;
    quint32 m_lastFailureTick = 0;
    quint32 m_lastAddress = 0;
    QString m_lastNick;
};
