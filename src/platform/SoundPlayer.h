#pragma once

#include <QString>

#include <atomic>

struct ca_context;

// Desktop playback of WAV files through the freedesktop sound layer. Playback is asynchronous;
// Play fails when nothing can be played (no device or sound server) and, like the Windows call
// it stands in for with "do not stop a sound already playing", while a sound it started plays.
class SoundPlayer {
  public:
    SoundPlayer();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    bool Play(const QString& path);
    bool IsPlaying() const { return m_playing.load(); }

  private:
    static void finished(ca_context*, uint32_t id, int error, void* userdata);

    ca_context* m_context = nullptr;
    std::atomic<bool> m_playing{false};
    uint32_t m_nextId = 1;
};
