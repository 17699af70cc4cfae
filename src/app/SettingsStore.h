#pragma once

#include <QString>

class CTeamProxyApp;

// Loads and saves the settings of vx.ini: the 16 keys of sections User, Server, Paths and
// Client, and the two switches of section Desktop (tray icon, desktop notifications).
class SettingsStore {
  public:
    // Missing file, section or key gives the default; an empty NICK gives "Player".
    static void Load(CTeamProxyApp& app, const QString& path);
    // Writes all the keys in order; false with *error saying why in words when the file could not
    // be written (the old one is kept).
    static bool Save(const CTeamProxyApp& app, const QString& path, QString* error = nullptr);
};
