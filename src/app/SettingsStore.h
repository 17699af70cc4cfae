#pragma once

#include <QString>

class CTeamProxyApp;

// Loads and saves the 16 settings of vx.ini (sections User, Server, Paths, Client), and the
// main window's size and place (section Window: X, Y, WIDTH, HEIGHT).
class SettingsStore {
  public:
    // Missing file, section or key gives the default; an empty NICK gives "Player". A window
    // size or place no screen can have gives none (the first-start layout).
    static void Load(CTeamProxyApp& app, const QString& path);
    // Writes all 16 keys in order, then the window's four when it has been shown; false with
    // *error saying why in words when the file could not be written (the old one is kept).
    static bool Save(const CTeamProxyApp& app, const QString& path, QString* error = nullptr);
};
