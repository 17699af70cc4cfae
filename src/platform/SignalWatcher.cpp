/*
 * Forwards SIGTERM, SIGINT and SIGHUP to the event loop. The handler writes each signal number as
 * one byte into a non-blocking pipe, a notifier on the read end wakes the main thread, and
 * onReadable emits caught once per byte it reads.
 */
#include "platform/SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The write end for the handler; a handler may only write to a descriptor.
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int signalNumber) {
    const int fd = g_writeEnd;
    if (fd < 0)
        return;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // When the pipe is full the write fails at once instead of blocking inside the handler, and
    // that signal is lost.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Set before any handler is installed, so a signal that arrives right after sigaction already
    // finds the write end.
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
    // Default actions come back before the write end is cleared and closed, so no handler writes
    // to a closed descriptor.
    for (int number : kSignals)
        ::signal(number, SIG_DFL);
    g_writeEnd = -1;
    for (int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SignalWatcher::onReadable() {
    unsigned char numbers[16];
    // Takes at most 16 numbers per wake-up; any still queued keep the read end readable for the
    // next activation.
    const ssize_t n = ::read(m_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i)
        emit caught(numbers[i]);
}
