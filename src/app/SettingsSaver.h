#pragma once

#include "app/CTeamProxyApp.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Writes vx.ini whenever a setting changes, on a thread of its own, so that the main thread never
// waits for the disk. One write at a time, the newest settings last: a write still waiting when
// newer settings come is replaced by them.
class SettingsSaver : public QObject {
    Q_OBJECT
  public:
    explicit SettingsSaver(QObject* parent = nullptr);
    // Finishes the writes queued so far.
    ~SettingsSaver() override;

    // Queues a write of the settings to path. fromGame: a command typed in the game asked for it.
    void Save(const CTeamProxyApp& settings, const QString& path, bool fromGame);
    // Waits until every write queued so far is done; the next Save starts again.
    void Finish();

  signals:
    // A write failed, told in words; fromGame when a command in the game asked for one of the
    // writes it stood for.
    void failed(const QString& reason, bool fromGame);

  private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::optional<CTeamProxyApp> m_pending;
    QString m_pendingPath;
    bool m_pendingFromGame = false;
    bool m_stopping = false;
    std::thread m_thread;
};
