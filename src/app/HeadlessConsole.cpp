/*
 * Runs the core without a window, printing its status, title, nick, teammate and MTU signals to
 * standard output one line each, and saying each line read from standard input in the chat.
 * Reading starts only after Start. Bytes from standard input collect in m_pending until a newline,
 * or the length cap, cuts them into lines.
 */
#include "app/HeadlessConsole.h"

#include "app/TeamProxyCore.h"

#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A line longer than this is typed as it is so far; nobody types more into a chat line.
constexpr qsizetype kMaxLine = 4096;

} // namespace

HeadlessConsole::HeadlessConsole(TeamProxyCore& core, QObject* parent)
    : QObject(parent), m_core(core) {
    connect(&m_core, &TeamProxyCore::statusTextChanged, this,
            [this](const QString& text) { note(QStringLiteral("[status] ") + text); });
    connect(&m_core, &TeamProxyCore::titleChanged, this,
            [this](const QString& title) { note(QStringLiteral("[listening] ") + title); });
    connect(&m_core, &TeamProxyCore::nickRefused, this,
            [this] { note(QStringLiteral("[Nickname must not be blank]")); });
    connect(&m_core, &TeamProxyCore::teammateStatusLine, this,
            [this](const QString& line) { note(QStringLiteral("[team] ") + line); });
    connect(&m_core, &TeamProxyCore::oversizedDatagram, this, [this](bool fromClient) {
        note(fromClient ? QStringLiteral("[Error: client packet bigger than MTU]")
                        : QStringLiteral("[Error: server packet bigger than MTU]"));
    });
}

void HeadlessConsole::Start() {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    // When standard input's flags cannot be read, no notifier is made and input is never read; the
    // printed notes still work.
    if (flags < 0)
        return;
    ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HeadlessConsole::onReadable);
}

QStringList HeadlessConsole::TakeLines(QByteArray& pending) {
    QStringList lines;
    for (;;) {
        qsizetype end = pending.indexOf('\n');
        // No newline yet and still under the cap, so wait for more bytes.
        if (end < 0 && pending.size() < kMaxLine)
            break;
        if (end < 0)
            end = kMaxLine;
        QByteArray line = pending.first(end);
        pending.remove(0, qMin(end + 1, pending.size()));
        // Lines ending in CRLF give the same text as lines ending in LF.
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(QString::fromUtf8(line));
    }
    return lines;
}

void HeadlessConsole::onReadable() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Non-blocking stdin can wake with nothing to read, or the read can be interrupted; try again
    // on the next notification.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // End of input or a read error turns the notifier off so it stops firing; the core keeps
        // running.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(buffer, n);
    for (const QString& line : TakeLines(m_pending)) {
        m_core.ApplyNick();
        m_core.SayEnter(line);
    }
}

void HeadlessConsole::note(const QString& line) {
    const QByteArray out = line.toUtf8() + '\n';
    // Flushed on each note so the line appears at once even when stdout is a pipe or file.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}
