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

QString filePath(QString name) {
    return name.replace(u'\\', u'/');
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
    const QString ownPath = QDir::currentPath() + QStringLiteral("/sound/") + filePath(cue);
    const QString gamePath = app.m_strQ2Path + QStringLiteral("baseq2/sound/") + filePath(cue);
    // The game reads its own file system with "/", whatever the cue's wire form.
    const QString gameName = QString(cue).replace(u'\\', u'/');
    const QString ownCommand = QStringLiteral("play vx/") + gameName;
    const QString gameCommand = QStringLiteral("play ") + gameName;
    const QString errorLine =
        QStringLiteral("echo error: ") + cue + QStringLiteral(" couldn't be found");

    const bool ownExists = QFileInfo(ownPath).isFile();
    const bool gameExists = !ownExists && QFileInfo(gamePath).isFile();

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
