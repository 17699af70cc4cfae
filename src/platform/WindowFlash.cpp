/*
 * Sets, toggles or clears the X11 urgency hint of a widget's top-level window. It reads WM_HINTS,
 * changes only the urgency bit and writes all nine fields back. Without an X11 connection it falls
 * back to QApplication::alert, and only when invert is true.
 */
#include "platform/WindowFlash.h"

#include <QApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace windowflash {
namespace {

// WM_HINTS as ICCCM lays it out: nine 32-bit fields, the first holding the flags.
constexpr int kHintFields = 9;
constexpr quint32 kUrgencyHint = 1u << 8;

using Hints = std::array<quint32, kHintFields>;

xcb_connection_t* x11Connection() {
    // No application object or no X11 native interface gives a null connection.
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window's hints as Qt set them (input focus, group leader), zero where it set none.
Hints readHints(xcb_connection_t* connection, xcb_window_t window) {
    Hints hints{};
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return hints;
    if (reply->format == 32) {
        // A shorter property fills only its first fields, and the rest stay zero.
        const int fields = std::min(xcb_get_property_value_length(reply) / 4, kHintFields);
        std::memcpy(hints.data(), xcb_get_property_value(reply), std::size_t(fields) * 4);
    }
    std::free(reply);
    return hints;
}

} // namespace

void Flash(QWidget* window, bool invert) {
    QWidget* top = window->window();
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        // An alert with 0 ms keeps asking until the window is activated; invert false has nothing
        // to do here.
        if (invert)
            QApplication::alert(top, 0);
        return;
    }
    const auto id = xcb_window_t(top->winId());
    Hints hints = readHints(connection, id);
    // When inverting, the wanted state is the opposite of the current bit; otherwise it is false.
    // For example, invert with the bit already set gives false, which clears the bit.
    const bool urgent = invert && !(hints[0] & kUrgencyHint);
    // Nothing is written when the bit already has the wanted value, as for Flash(w, false) on a
    // window that is not urgent.
    if (bool(hints[0] & kUrgencyHint) == urgent)
        return;
    hints[0] = urgent ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                        32, kHintFields, hints.data());
    // Flushed so the property change goes to the server now rather than waiting for later
    // requests.
    xcb_flush(connection);
}

} // namespace windowflash
