#pragma once

class QWidget;

// FlashWindow's counterpart: a top-level window asks for the user's attention (its task bar
// entry and frame light up) or stops asking. On X11 this is the ICCCM urgency hint, set and
// cleared by the program itself: Qt's own alert goes quiet for good once the window manager
// has cleared a first alert on activation. Other window systems get Qt's alert.
namespace windowflash {

// Flash(window, true) toggles the request, as FlashWindow with true toggles the caption's
// highlight; Flash(window, false) ends it.
void Flash(QWidget* window, bool invert);

} // namespace windowflash
