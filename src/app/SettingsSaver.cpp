/*
 * Save keeps only the newest settings under the lock and wakes one worker thread, started on the
 * first Save. run takes that copy, writes it with the lock released, and reports a failure back on
 * the object's thread through a queued call. Finish raises the stop flag and joins, and run leaves
 * only when nothing is pending, so settings queued before Finish are still written.
 */
#include "app/SettingsSaver.h"

#include "app/SettingsStore.h"

#include <pthread.h>

SettingsSaver::SettingsSaver(QObject* parent) : QObject(parent) {}

SettingsSaver::~SettingsSaver() {
    Finish();
}

void SettingsSaver::Save(const CTeamProxyApp& settings, const QString& path, bool fromGame) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Settings that never reached the disk are replaced whole; what asked for them still
        // hears of a failure.
        m_pendingFromGame = m_pendingFromGame || fromGame;
        m_pending = settings;
        m_pendingPath = path;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_wake.notify_one();
}

void SettingsSaver::Finish() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // Cleared so that the thread the next Save starts waits for work instead of ending after its
    // first write.
    m_stopping = false;
}

void SettingsSaver::run() {
    ::pthread_setname_np(::pthread_self(), "vx-settings");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        const CTeamProxyApp settings = std::move(*m_pending);
        const QString path = m_pendingPath;
        const bool fromGame = m_pendingFromGame;
        m_pending.reset();
        m_pendingFromGame = false;
        // Released for the disk write, so Save on the main thread can queue newer settings
        // meanwhile.
        lock.unlock();
        QString error;
        // The failure is delivered on the object's own thread, never on this one.
        if (!SettingsStore::Save(settings, path, &error))
            QMetaObject::invokeMethod(
                this, [this, error, fromGame] { emit failed(error, fromGame); },
                Qt::QueuedConnection);
        lock.lock();
    }
}
