#include "proxy/GameStateFollower.h"

#include "proxy/MessageReader.h"
#include "proxy/ServerMessageReader.h"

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
    *this = GameStateFollower();
}

QByteArray GameStateFollower::Model(int index) const {
    if (index < 0 || index >= kMaxModels)
        return {};
    return m_models[std::size_t(index)];
}

void GameStateFollower::Follow(QByteArrayView datagram, const MessageSpans& messages) {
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
            followFrame(datagram, message);
            break;
        default:
            break;
        }
    }
}

void GameStateFollower::followConfigString(QByteArrayView datagram, const MessageSpan& span) {
    MessageReader in(datagram.sliced(span.start, span.length), 1);
    ConfigString config;
    if (!ReadConfigString(in, config))
        return;
    const int model = config.index - kModelsIndex;
    if (model < 0 || model >= kMaxModels)
        return;
    m_models[std::size_t(model)] = config.text.toByteArray();
    if (model == 1)
        m_mapName = mapNameOf(config.text);
}

void GameStateFollower::followFrame(QByteArrayView datagram, const MessageSpan& span) {
    MessageReader peek(datagram.sliced(span.start, span.length), 1);
    const qint32 serverFrame = peek.longValue();
    const qint32 deltaFrame = peek.longValue();
    // The client drops a datagram older than the newest it has; its frame never becomes the
    // base of a delta.
    if (!peek.ok() || (m_newestFrame && serverFrame <= *m_newestFrame))
        return;

    // As the client does: a frame stands alone, or is coded against a frame it still holds in
    // the slot of that number. Any other base is gone, and the frame cannot be rebuilt until the
    // server sends one that stands alone again.
    PlayerState state;
    bool valid = true;
    if (deltaFrame > 0) {
        const StoredFrame& base = m_frames[std::size_t(deltaFrame) % kBackupFrames];
        valid = base.valid && base.serverFrame == deltaFrame;
        if (valid)
            state = base.state;
    }
    // The entities were read with the rest of the datagram; only the player info is wanted.
    MessageReader in(datagram.sliced(span.start, span.length), 1);
    FrameHeader header;
    if (!ReadFramePlayer(in, header, state))
        valid = false;

    StoredFrame& slot = m_frames[std::size_t(serverFrame) % kBackupFrames];
    slot.serverFrame = serverFrame;
    slot.valid = valid;
    slot.state = valid ? state : PlayerState();
    m_newestFrame = serverFrame;

    const bool wasAlive = m_playerKnown && m_player.stats[STAT_HEALTH] > 0;
    m_playerKnown = valid;
    if (!valid)
        return;
    m_player = state;
    if (wasAlive && m_player.stats[STAT_HEALTH] <= 0)
        m_deathOrigin = m_player.origin;
}
