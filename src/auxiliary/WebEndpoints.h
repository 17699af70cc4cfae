#pragma once

#include <QString>
#include <QtGlobal>

// The web addresses of the message of the day and the hit counter. They all live under one base
// address, which the environment variable VX_WEB_BASE replaces (tests point it at a local server).
// The default base is a reserved name that never resolves, until the project has a site of its own.

namespace webendpoints {

inline QString WebBaseUrl() {
    QString base = qEnvironmentVariable("VX_WEB_BASE");
    if (base.isEmpty())
        base = QStringLiteral("https://vexbridge.invalid");
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

inline QString MotdUrl() {
    return WebBaseUrl() + QStringLiteral("/motd.txt");
}

inline QString StartupCounterUrl() {
    return WebBaseUrl() + QStringLiteral("/counter/count.exe?df=vx_startup.dat");
}

inline QString NewMotdCounterUrl() {
    return WebBaseUrl() + QStringLiteral("/counter/count.exe?df=vx_motd.dat");
}

inline QString LaunchCounterUrl() {
    return WebBaseUrl() + QStringLiteral("/counter/count.exe?df=vx_launch.dat");
}

} // namespace webendpoints
