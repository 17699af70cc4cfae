/*
 * Fit enlarges the wanted rectangle to the minimum size and picks the screen it overlaps most. It
 * shrinks the size to that screen, but never below the minimum, and slides each axis inside it
 * with within.
 */
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

qint64 area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// The start of a span of this length inside [low, low + room), or low when it does not fit.
int within(int start, int length, int low, int room) {
    // A span at least as long as the room is pinned to the screen's top or left edge and overhangs
    // the other side.
    if (length >= room)
        return low;
    // Example: start 1900, length 800, low 0, room 1920 gives qBound(0, 1900, 1120) = 1120.
    return qBound(low, start, low + room - length);
}

} // namespace

QRect WindowPlacement::Fit(const QRect& wanted, const QSize& minimum, const QList<QRect>& screens) {
    const QSize size = wanted.size().expandedTo(minimum);
    if (screens.isEmpty())
        return QRect(wanted.topLeft(), size);
    const QRect asked(wanted.topLeft(), size);
    QRect screen = screens.first();
    qint64 best = 0;
    for (const QRect& candidate : screens) {
        const qint64 overlap = area(candidate.intersected(asked));
        // A strict comparison, so on a tie the earlier screen wins, and without any overlap the
        // first screen stays chosen.
        if (overlap > best) {
            best = overlap;
            screen = candidate;
        }
    }
    // expandedTo after boundedTo lets the minimum win over a screen that is smaller.
    const QSize fitted = size.boundedTo(screen.size()).expandedTo(minimum);
    return QRect(within(asked.x(), fitted.width(), screen.x(), screen.width()),
                 within(asked.y(), fitted.height(), screen.y(), screen.height()), fitted.width(),
                 fitted.height());
}

QList<QRect> WindowPlacement::Screens() {
    QList<QRect> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append(screen->availableGeometry());
    }
    return screens;
}
