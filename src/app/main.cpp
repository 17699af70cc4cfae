/*
 * Reads the command line with a bare QCoreApplication, then rejects a bad --bind address or
 * --launch server with exit code 2. It then destroys that object and makes the real one: a
 * QCoreApplication when headless, else a QApplication. It enters the working folder, stores the
 * flags in theApp and passes the remaining arguments to InitInstance. The folder is entered before
 * InitInstance, so the settings and sounds are found relative to it.
 */
#include "app/CTeamProxyApp.h"
#include "app/TeamProxyCore.h"
#include "app/WorkingFolder.h"
#include "platform/Ipv4Text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>
#include <memory>

namespace {

// Called for each of the two application objects, so both carry the name and version that the
// parser and the folder code use.
void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("vexbridge"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VX_VERSION));
}

} // namespace

int main(int argc, char** argv) {
    // The options are read before the window system is reached, so --help and --version work
    // without a display.
    std::unique_ptr<QCoreApplication> core = std::make_unique<QCoreApplication>(argc, argv);
    nameApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Vexbridge, the Quake 2 team-play companion: a game proxy, team links "
                       "to teammates' copies, and an IRC relay.\nSettings (vx.ini) and the "
                       "sound folder are in the working folder: the one given with --folder, "
                       "else the current folder when it holds vx.ini or sound, else (for an "
                       "installed copy) ~/.local/share/vexbridge.\nAt every start the program "
                       "fetches the message of the day and requests a hit counter from its "
                       "makers' web site; the environment variable VX_WEB_BASE replaces that "
                       "site's address.\nThe close box, File > Exit and Ctrl+Q end the program "
                       "and tell the linked teammates; they ask first while a game runs or "
                       "teammates are linked. SIGTERM, SIGINT and SIGHUP end it the same way "
                       "without asking. Esc only clears the chat line.\nOne copy runs per "
                       "address and listen port: starting another brings the running one's "
                       "window to the front (or hands it --launch) and ends."));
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
    QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral(
            "Run without a window: the chat log and each change of a teammate's state go to "
            "standard output, and each line on standard input is typed into the chat line. "
            "SIGTERM or Ctrl+C ends it."));
    parser.addOption(headless);
    QCommandLineOption folder(QStringLiteral("folder"),
                              QStringLiteral("Work in <dir>: read vx.ini there and find the sound "
                                             "folder and readme there (created when missing)."),
                              QStringLiteral("dir"));
    parser.addOption(folder);
    QCommandLineOption launch(
        QStringLiteral("launch"),
        QStringLiteral("Start the game as the Launch button does. The first argument is then "
                       "the game server (host:port, checked as the Server field checks it) to "
                       "set first, and a teammate's address may follow. A copy already running "
                       "here is asked to launch instead."));
    parser.addOption(launch);
    parser.addPositionalArgument(QStringLiteral("teammate"),
                                 QStringLiteral("A teammate's address to connect to at start-up "
                                                "(with --launch: [server] [teammate])."),
                                 QStringLiteral("[teammate]"));
    // process prints and exits for --help, --version and unknown options, before any window system
    // is touched.
    parser.process(*core);

    QHostAddress bindAddress;
    if (parser.isSet(bind)) {
        // A null address means the text was refused.
        bindAddress = StrictIPv4(parser.value(bind));
        if (bindAddress.isNull()) {
            std::fprintf(stderr,
                         "vexbridge: --bind needs an IPv4 address in four parts "
                         "(127.0.0.2), not \"%s\"\n",
                         qPrintable(parser.value(bind)));
            return 2;
        }
    }
    const QString folderValue = parser.value(folder);
    const bool echo = parser.isSet(echoLog);
    const bool windowless = parser.isSet(headless);
    const QStringList positional = parser.positionalArguments();
    const bool launchAtStart = parser.isSet(launch);
    QString launchServer;
    // The server is checked only when a first argument is given; "--launch" alone leaves
    // launchServer empty.
    if (launchAtStart && !positional.value(0).isEmpty()) {
        launchServer = TeamProxyCore::CheckedServerText(positional.value(0));
        if (launchServer.isEmpty()) {
            std::fprintf(stderr,
                         "vexbridge: --launch needs a game server as host:port (10.0.0.5:27910 "
                         "or a host name that resolves), not \"%s\"\n",
                         qPrintable(positional.value(0)));
            return 2;
        }
    }
    // With --launch the teammate moves to the second argument: "--launch host:27910 mate" gives
    // "mate", and without --launch the first argument is the teammate.
    const QString startArgument = positional.value(launchAtStart ? 1 : 0);
    // Qt allows only one application object at a time, so the parsing one must be gone before the
    // real one is made.
    core.reset();

    // Without a window no display is needed.
    std::unique_ptr<QCoreApplication> qapp;
    if (windowless)
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    else
        qapp = std::make_unique<QApplication>(argc, argv);
    nameApplication();
    QString notice;
    // The notice is printed even on success, because Enter also reports files not copied or
    // missing sounds while returning true.
    const bool folderUsable = WorkingFolder::Enter(folderValue, &notice);
    if (!notice.isEmpty())
        std::fprintf(stderr, "vexbridge: %s\n", qPrintable(notice));
    // Enter returns false only when a folder given with --folder cannot be used; a failed per-user
    // folder falls back to the current one.
    if (!folderUsable)
        return 2;
    // The flags are set after the folder is entered and before InitInstance, which takes the rest
    // as arguments.
    theApp().m_bEchoLog = echo;
    theApp().m_bLaunchAtStart = launchAtStart;
    theApp().m_strLaunchServer = launchServer;
    // InitInstance's result becomes the process exit status.
    return theApp().InitInstance(startArgument, bindAddress, windowless);
}
