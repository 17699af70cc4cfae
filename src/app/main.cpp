#include "app/CTeamProxyApp.h"
#include "app/WorkingFolder.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexbridge"));
    QApplication::setApplicationVersion(QStringLiteral(VX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Vexbridge, the Quake 2 team-play companion: a game proxy, team links "
                       "to teammates' copies, and an IRC relay.\nSettings are read from vx.ini "
                       "in the working folder, which also holds the sound folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption bind(QStringLiteral("bind"),
                            QStringLiteral("Bind every socket to <address> and use it as this "
                                           "copy's address (several copies on one machine)."),
                            QStringLiteral("address"));
    parser.addOption(bind);
    QCommandLineOption echoLog(
        QStringLiteral("echo-log"),
        QStringLiteral("Also write every chat log line to standard output."));
    parser.addOption(echoLog);
    QCommandLineOption folder(QStringLiteral("folder"),
                              QStringLiteral("Work in <dir>: read vx.ini there and find the sound "
                                             "folder and readme there (created when missing)."),
                              QStringLiteral("dir"));
    parser.addOption(folder);
    parser.addPositionalArgument(QStringLiteral("teammate"),
                                 QStringLiteral("A teammate's address to connect to at start-up."),
                                 QStringLiteral("[teammate]"));
    parser.process(qapp);

    QHostAddress bindAddress;
    if (parser.isSet(bind) && (!bindAddress.setAddress(parser.value(bind)) ||
                               bindAddress.protocol() != QAbstractSocket::IPv4Protocol)) {
        std::fprintf(stderr, "vexbridge: --bind needs an IPv4 address, not \"%s\"\n",
                     qPrintable(parser.value(bind)));
        return 2;
    }
    QString notice;
    const bool folderUsable = WorkingFolder::Enter(parser.value(folder), &notice);
    if (!notice.isEmpty())
        std::fprintf(stderr, "vexbridge: %s\n", qPrintable(notice));
    if (!folderUsable)
        return 2;
    theApp().m_bEchoLog = parser.isSet(echoLog);
    const QStringList positional = parser.positionalArguments();
    return theApp().InitInstance(positional.value(0), bindAddress);
}
