#pragma once

#include "team/TeamStatus.h"

// A player in a game on 10.0.0.5:27910, q2dm1, alive while the health is above zero.
inline TeamStatus playing(int health, int armour, const QString& weapon, const QString& location) {
    TeamStatus status;
    status.inGame = true;
    status.server = QStringLiteral("10.0.0.5:27910");
    status.map = QStringLiteral("q2dm1");
    status.alive = health > 0;
    status.health = health;
    status.armour = armour;
    status.weapon = weapon;
    status.location = location;
    return status;
}
