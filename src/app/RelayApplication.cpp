#include "app/RelayApplication.h"

RelayApplication::RelayApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RelayApplication::notify(QObject* receiver, QEvent* event) {
    // The core delivery still runs the application's and the object's event filters.
    if (event->type() == QEvent::SockAct)
        return QCoreApplication::notify(receiver, event);
    return QApplication::notify(receiver, event);
}
