#include "platform/SoundPlayer.h"

#include <QFileInfo>

#include <canberra.h>

SoundPlayer::SoundPlayer() {
    if (ca_context_create(&m_context) != CA_SUCCESS)
        m_context = nullptr;
}

SoundPlayer::~SoundPlayer() {
    if (m_context)
        ca_context_destroy(m_context);
}

void SoundPlayer::finished(ca_context*, uint32_t, int, void* userdata) {
    // Runs on the sound layer's own thread.
    static_cast<SoundPlayer*>(userdata)->m_playing.store(false);
}

bool SoundPlayer::Play(const QString& path) {
    // With no device the sound layer reports the same error as for a missing file, so the
    // file is tested first and a failure afterwards means "cannot play now".
    if (!m_context || m_playing.load() || !QFileInfo(path).isFile())
        return false;
    ca_proplist* props = nullptr;
    if (ca_proplist_create(&props) != CA_SUCCESS)
        return false;
    QByteArray file = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, file.constData());
    ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "never");
    m_playing.store(true);
    int rc = ca_context_play_full(m_context, m_nextId++, props, &SoundPlayer::finished, this);
    ca_proplist_destroy(props);
    if (rc != CA_SUCCESS) {
        m_playing.store(false);
        return false;
    }
    return true;
}
