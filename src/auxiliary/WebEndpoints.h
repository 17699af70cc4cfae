#pragma once

#include <QString>
#include <QtGlobal>

// The web addresses of the message of the day and the hit counter, all under one base. The
// environment variable VX_WEB_BASE replaces the base (tests point it at a local server); the
// default is a reserved name that never resolves until the project has a site of its own.
namespace webendpoints {

inline QString WebBase() {
    const QString base = qEnvironmentVariable("VX_WEB_BASE");
    return base.isEmpty() ? QStringLiteral("https://vexbridge.invalid") : base;
}

inline QString MotdUrl() {
    return WebBase() + QStringLiteral("/motd.txt");
}

inline QString StartupCounterUrl() {
    return WebBase() + QStringLiteral("/counter/count.exe?df=vx_start.dat");
}

inline QString NewMotdCounterUrl() {
    return WebBase() + QStringLiteral("/counter/count.exe?df=vx_motd.dat");
}

inline QString LaunchCounterUrl() {
    return WebBase() + QStringLiteral("/counter/count.exe?df=vx_launch.dat");
}

} // namespace webendpoints
