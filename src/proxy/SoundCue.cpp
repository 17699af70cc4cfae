#include "proxy/SoundCue.h"

#include "app/CTeamProxyApp.h"
#include "platform/Win1252.h"
#include "proxy/GamePacket.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The game refuses sound paths of 64 characters or more, and the in-game command adds "vx/".
constexpr qsizetype kMaxCueNameLength = 60;

QString asciiLower(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// The components of base/relative as they are named on disk, each found without regard to the
// case of ASCII letters: cue names travel in lower case, files keep the case they were given,
// and Linux file names are case-sensitive. An exact name is taken first, then the first match
// in name order. Empty when the file is not there.
QStringList findIgnoringCase(const QString& base, const QStringList& relative) {
    QStringList found;
    QString path = base;
    for (qsizetype i = 0; i < relative.size(); ++i) {
        const bool last = i == relative.size() - 1;
        const QFileInfo exact(path + u'/' + relative[i]);
        QString name;
        if (last ? exact.isFile() : exact.isDir()) {
            name = relative[i];
        } else {
            const QString wanted = asciiLower(relative[i]);
            const QStringList entries =
                QDir(path).entryList(last ? QDir::Files | QDir::Hidden
                                          : QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
            for (const QString& entry : entries) {
                if (asciiLower(entry) == wanted) {
                    name = entry;
                    break;
                }
            }
            if (name.isEmpty())
                return {};
        }
        found.append(name);
        path += u'/' + name;
    }
    return found;
}

void queueCommand(ProxyContext& ctx, const QString& command) {
    ctx.queue.QueueToClient(svc_stufftext, win1252::fromUnicode(command));
}

} // namespace

QString NormaliseCueName(const QString& name) {
    QString normalised = asciiLower(name.trimmed().replace(u'/', u'\\'));
    if (!normalised.endsWith(QStringLiteral(".wav")))
        normalised += QStringLiteral(".wav");
    return normalised;
}

bool IsSafeCueName(const QString& normalised) {
    if (normalised.size() > kMaxCueNameLength)
        return false;
    // Only printable ASCII: the game takes every other byte for a blank and would split the name
    // into several arguments. ';' and '"' end or re-quote a console command, '$' expands a
    // variable, ':' names a drive.
    for (const QChar c : normalised) {
        if (c.unicode() <= u' ' || c.unicode() >= 0x7F)
            return false;
        if (c == u';' || c == u'"' || c == u'$' || c == u':')
            return false;
    }
    if (normalised.startsWith(u'\\'))
        return false;
    const QStringList components = normalised.split(u'\\');
    return !components.contains(QStringLiteral(".."));
}

void PlaySoundCue(ProxyContext& ctx, const QString& name) {
    const QString cue = NormaliseCueName(name);
    // Cue names come from teammates and from IRC, and every line queued here is run by the game
    // as console commands. An unsafe name is dropped without even the error line: that line
    // would echo the foreign name into the console, and the console has no quoting that could
    // make it harmless.
    if (!IsSafeCueName(cue))
        return;

    const CTeamProxyApp& app = ctx.app;
    const QStringList cuePath = cue.split(u'\\');
    const QString ownBase = QDir::currentPath();
    const QStringList own =
        findIgnoringCase(ownBase, QStringList{QStringLiteral("sound")} + cuePath);
    // Q2PATH ends in "/"; an empty one names the working folder.
    QString gameBase = app.m_strQ2Path.isEmpty() ? QStringLiteral(".") : app.m_strQ2Path;
    if (gameBase.endsWith(u'/'))
        gameBase.chop(1);
    const QStringList game = own.isEmpty()
                                 ? findIgnoringCase(gameBase, QStringList{QStringLiteral("baseq2"),
                                                                          QStringLiteral("sound")} +
                                                                  cuePath)
                                 : QStringList();
    const bool ownExists = !own.isEmpty();
    const bool gameExists = !game.isEmpty();
    const QString ownPath = ownBase + u'/' + own.join(u'/');
    const QString gamePath = gameBase + u'/' + game.join(u'/');
    // The game reads its own file system with "/" and, on Linux, with the file's own case.
    const QString ownCommand = QStringLiteral("play vx/") + own.mid(1).join(u'/');
    const QString gameCommand = QStringLiteral("play ") + game.mid(2).join(u'/');
    const QString errorLine =
        QStringLiteral("echo error: ") + cue + QStringLiteral(" couldn't be found");

    if (!app.m_bExtSound && app.m_bInGame) {
        if (ownExists)
            queueCommand(ctx, ownCommand);
        else if (gameExists)
            queueCommand(ctx, gameCommand);
        else
            queueCommand(ctx, errorLine);
        return;
    }

    if (ownExists) {
        if (!ctx.host.PlayDesktopSound(ownPath))
            queueCommand(ctx, ownCommand);
    } else if (gameExists) {
        if (!ctx.host.PlayDesktopSound(gamePath))
            queueCommand(ctx, gameCommand);
    } else {
        queueCommand(ctx, errorLine);
    }
}
