#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Desktop notifications through the freedesktop notification service on the session bus. Every
// call returns at once: the bus is asked asynchronously, and without a session bus or a service
// that serves notifications nothing happens.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows summary and body (plain text) in a notification that replaces the one this notifier
    // showed last, so that a burst of lines leaves one bubble, not a pile.
    void Notify(const QString& summary, const QString& body);

    // Whether a session bus can be reached without starting one.
    static bool SessionBusGiven();

  private:
    enum class Markup { Unknown, Read, NotRead };
    struct Waiting {
        QString summary;
        QString body;
    };

    void askCapabilities();
    void send(const QString& summary, const QString& body);

    // Whether the service reads markup in the body, which decides how the body is written; the
    // first notification waits for the answer.
    Markup m_markup = Markup::Unknown;
    bool m_asking = false;
    std::optional<Waiting> m_waiting;
    uint m_shownId = 0;
};
