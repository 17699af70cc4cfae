#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where a window goes that remembers its size and place: the screens may have changed since
// (a monitor unplugged, a lower resolution), and a hand-edited vx.ini may say anything.
class WindowPlacement {
  public:
    // The wanted rectangle, no smaller than minimum, moved and if need be shrunk (not below
    // minimum) onto the screen it overlaps most, else onto the first screen (the primary one).
    // screens are the screens' available areas.
    static QRect Fit(const QRect& wanted, const QSize& minimum, const QList<QRect>& screens);
    // The available areas of the screens now, the primary one first.
    static QList<QRect> Screens();
};
