#pragma once

#include <QtGlobal>

#include <array>

// The player's own view of the game as a frame's player info carries it, in the units of the
// wire: origin and velocity in eighths of a unit, angles as the game's 16-bit angles, offsets in
// quarter units. Each frame sends only what changed since the frame it is delta-coded against.
struct PlayerState {
    quint8 pmType = 0;
    std::array<qint16, 3> origin{};
    std::array<qint16, 3> velocity{};
    quint8 pmTime = 0;
    quint8 pmFlags = 0;
    qint16 gravity = 0;
    std::array<qint16, 3> deltaAngles{};
    std::array<qint8, 3> viewOffset{};
    std::array<qint16, 3> viewAngles{};
    std::array<qint8, 3> kickAngles{};
    quint8 gunIndex = 0;
    quint8 gunFrame = 0;
    std::array<qint8, 3> gunOffset{};
    std::array<qint8, 3> gunAngles{};
    std::array<quint8, 4> blend{};
    quint8 fov = 0;
    quint8 rdFlags = 0;
    std::array<qint16, 32> stats{};

    bool operator==(const PlayerState&) const = default;
};
