#pragma once

#include <QApplication>

// The widgets application object, except that a socket's activation goes straight to its
// notifier. The widgets' own delivery first offers every event to the gesture manager (the
// chat log's scroll area asks for pan gestures), which a socket never concerns; the relay pays
// that for every datagram.
class RelayApplication : public QApplication {
    Q_OBJECT
  public:
    RelayApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
