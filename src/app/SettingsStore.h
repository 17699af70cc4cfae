#pragma once

#include <QString>

class CTeamProxyApp;

// Loads and saves the settings of vx.ini: the 16 keys of sections User, Server, Paths and
// Client, the two switches of section Desktop (tray icon, desktop notifications), and the main
// window's size and place (section Window: X, Y, WIDTH, HEIGHT).
class SettingsStore {
  public:
    // Missing file, section or key gives the default; an empty NICK gives "Player". A window
    // size or place no screen can have gives none (the first-start layout).
    static void Load(CTeamProxyApp& app, const QString& path);
    // Writes all the keys in order, the window's four only when it has been shown; false with
    // *error saying why in words when the file could not be written (the old one is kept).
    static bool Save(const CTeamProxyApp& app, const QString& path, QString* error = nullptr);
};
