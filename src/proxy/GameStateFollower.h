#pragma once

#include "proxy/GamePacket.h"
#include "proxy/PlayerState.h"
#include "proxy/ServerMessageReader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>

// Follows the player's own state through the server's stream as the game client keeps it: the
// level's map and models from the server data and config strings, and the player info of every
// frame, rebuilt across delta-coded frames from the frames the client still holds. Nothing here
// changes a byte of the stream.
class GameStateFollower {
  public:
    // The client keeps this many frames to decode deltas from: a frame coded against one that
    // has since been overwritten cannot be rebuilt.
    static constexpr int kBackupFrames = 16;
    // Config strings of the model table; index 1 is the map, a player's gun index points here.
    static constexpr int kModelsIndex = 32;
    static constexpr int kMaxModels = 256;
    // Player state statistics.
    static constexpr int STAT_HEALTH = 1;
    static constexpr int STAT_AMMO = 3;
    static constexpr int STAT_ARMOR = 5;

    // Reads the messages of one sequenced server datagram that ReadServerMessages accepted, with
    // the frames it found among them.
    void Follow(QByteArrayView datagram, const MessageSpans& messages, const FrameReads& frames);
    // Forgets everything: a new connection, a launch or a connection of another protocol.
    void Reset();

    // The player's state in the newest frame, while that frame could be rebuilt.
    const PlayerState* Player() const {
        return m_newestSlot && m_newestSlot->valid ? &m_newestSlot->state : nullptr;
    }
    // The number of the newest frame of this level.
    std::optional<qint32> NewestFrame() const {
        return m_newestSlot ? std::optional(m_newestSlot->serverFrame) : std::nullopt;
    }
    // The map's file name without folder and extension ("q2dm1"), when the server named one that
    // is a plain file name; empty otherwise.
    const QByteArray& MapName() const { return m_mapName; }
    // The model of config string kModelsIndex + index; empty when not sent.
    QByteArray Model(int index) const;
    // Where the player's health last fell to zero or below, on this map.
    std::optional<std::array<qint16, 3>> DeathOrigin() const { return m_deathOrigin; }

  private:
    struct StoredFrame {
        qint32 serverFrame = -1;
        bool valid = false;
        PlayerState state;
    };

    void followFrame(const FrameRead& frame);
    void followConfigString(QByteArrayView datagram, const MessageSpan& span);

    std::array<StoredFrame, kBackupFrames> m_frames{};
    std::array<QByteArray, kMaxModels> m_models{};
    QByteArray m_mapName;
    // The slot of the newest frame seen in this level; older frames arrive out of order. A later
    // frame only ever takes a slot by becoming the newest.
    const StoredFrame* m_newestSlot = nullptr;
    std::optional<std::array<qint16, 3>> m_deathOrigin;
};
