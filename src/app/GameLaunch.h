#pragma once

#include <QString>
#include <QStringList>

// The game's executable and its extra arguments, from the Q2CMD setting: the text before the
// first blank, and the rest trimmed.
struct GameCommand {
    QString executable;
    QString extraArguments;
};
GameCommand SplitGameCommand(const QString& q2cmd);

// The five lines that make the game connect through this copy's proxy under the player's nick.
QByteArray GameConfigText(const QString& workingDir, const QString& nick, const QString& localAddr);

// Replaces the file with the five lines, whole or not at all; false with the reason in words
// when it cannot be written, in which case the old file is left as it was.
bool WriteGameConfig(const QString& path, const QString& workingDir, const QString& nick,
                     const QString& localAddr, QString* error);

// The program that runs: q2path + name when that file exists, else the name looked up on PATH.
QString GameExecutable(const QString& q2path, const QString& name);

// "+exec vx.cfg", then the extra arguments, split like a shell would.
QStringList GameArguments(const QString& extraArguments);

// Starts the game detached in q2path; the result is not watched.
void StartGame(const QString& q2path, const GameCommand& command);
