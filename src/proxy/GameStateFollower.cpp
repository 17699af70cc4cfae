#include "proxy/GameStateFollower.h"

#include "proxy/ReusedBuffer.h"

namespace {

// Map file names go into paths of location files: only plain names are taken.
constexpr qsizetype kMaxMapNameLength = 63;

bool isPlainNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+';
}

// "maps/q2dm1.bsp" gives "q2dm1"; anything else, a folder below maps or a name with dots,
// slashes or control characters included, gives nothing.
QByteArray mapNameOf(QByteArrayView model) {
    const QByteArrayView prefix("maps/");
    const QByteArrayView suffix(".bsp");
    if (!model.startsWith(prefix) || !model.endsWith(suffix))
        return {};
    const QByteArrayView name =
        model.sliced(prefix.size(), model.size() - prefix.size() - suffix.size());
    if (name.isEmpty() || name.size() > kMaxMapNameLength)
        return {};
    for (char c : name) {
        if (!isPlainNameCharacter(c))
            return {};
    }
    return name.toByteArray();
}

} // namespace

void GameStateFollower::Reset() {
    // A frame's state is only read while its slot is valid, and the models keep their buffers
    // for the next level's: a reset is cheap whenever the server starts a level.
    for (StoredFrame& frame : m_frames) {
        frame.serverFrame = -1;
        frame.valid = false;
    }
    for (QByteArray& model : m_models) {
        if (!model.isEmpty())
            model.resize(0);
    }
    m_mapName.clear();
    m_newestSlot = nullptr;
    m_deathOrigin.reset();
}

QByteArray GameStateFollower::Model(int index) const {
    if (index < 0 || index >= kMaxModels)
        return {};
    return m_models[std::size_t(index)];
}

void GameStateFollower::Follow(QByteArrayView datagram, const MessageSpans& messages,
                               const FrameReads& frames) {
    // The frames are those of the messages, in the same order.
    qsizetype frame = 0;
    for (const MessageSpan& message : messages) {
        switch (message.opcode) {
        case svc_serverdata:
        case svc_disconnect:
            // A new level or the end of the connection: the frames, models and map of the last
            // one mean nothing now.
            Reset();
            break;
        case svc_configstring:
            followConfigString(datagram, message);
            break;
        case svc_frame:
            if (frame < frames.size())
                followFrame(frames[frame++]);
            break;
        default:
            break;
        }
    }
}

void GameStateFollower::followConfigString(QByteArrayView datagram, const MessageSpan& span) {
    // The reader has found the message whole: opcode, index, text and its zero byte.
    const ConfigString config = ConfigStringAt(datagram, span);
    const int model = config.index - kModelsIndex;
    if (model < 0 || model >= kMaxModels)
        return;
    CopyIntoBuffer(m_models[std::size_t(model)], config.text);
    if (model == 1)
        m_mapName = mapNameOf(config.text);
}

void GameStateFollower::followFrame(const FrameRead& frame) {
    const qint32 serverFrame = frame.header.serverFrame;
    const qint32 deltaFrame = frame.header.deltaFrame;
    // The client drops a datagram older than the newest it has; its frame never becomes the
    // base of a delta.
    if (m_newestSlot && serverFrame <= m_newestSlot->serverFrame)
        return;

    // As the client does: a frame stands alone, or is coded against a frame it still holds in
    // the slot of that number. Any other base is gone, and the frame cannot be rebuilt until the
    // server sends one that stands alone again. The frame takes its own slot, which may be its
    // base's.
    // Taken before the slot is written: the new frame may take the newest frame's own slot.
    const bool wasAlive = Player() && Player()->stats[STAT_HEALTH] > 0;
    StoredFrame& slot = m_frames[std::size_t(serverFrame) % kBackupFrames];
    bool valid = true;
    if (deltaFrame > 0) {
        const StoredFrame& base = m_frames[std::size_t(deltaFrame) % kBackupFrames];
        valid = base.valid && base.serverFrame == deltaFrame;
        if (valid && &base != &slot)
            slot.state = base.state;
    } else {
        slot.state = PlayerState();
    }
    if (valid)
        ApplyPlayerDelta(frame.player, slot.state);

    slot.serverFrame = serverFrame;
    slot.valid = valid;
    m_newestSlot = &slot;
    if (wasAlive && valid && slot.state.stats[STAT_HEALTH] <= 0)
        m_deathOrigin = slot.state.origin;
}
