/*
 * Milliseconds since the first call, truncated to 32 bits, so the count wraps.
 */
#include "platform/TickCount.h"

#include <QElapsedTimer>

quint32 TickCount() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(clock.elapsed());
}
