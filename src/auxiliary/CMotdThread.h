#pragma once

#include "auxiliary/MotdDocument.h"

#include <QString>
#include <QThread>

#include <functional>

// What the message of the day does in the main window. Called on the main thread only.
struct MotdActions {
    // Fires the hit counter at url.
    std::function<void(const QString& url)> fireCounter;
    // Adds lines (separated by CR LF) at the end of the chat log.
    std::function<void(const QString& text)> appendChatLog;
    // Puts lines (separated by CR LF) above the lines already in the chat log.
    std::function<void(const QString& text)> prependChatLog;
};

// Fetches the message of the day at idle priority and shows it in the chat log when it is
// new, or always when the user asked for it (forced). The document is read on the worker;
// the decision and the display run on the main thread. The object deletes itself when the
// thread has ended; a request that fails ends it without a word.
class CMotdThread : public QThread {
    Q_OBJECT
  public:
    CMotdThread(bool forced, MotdActions actions, QObject* parent = nullptr);

    // Creates one and starts it at idle priority; the pointer is valid until it ends.
    static CMotdThread* Start(bool forced, MotdActions actions);

    // The main thread's part: compares the identifier with the application's m_strLastMotd,
    // fires the new-message counter and stores the identifier when it changed, and shows the
    // text: forced, at the end of the log after an empty line; otherwise above the lines
    // already there, followed by an empty line.
    static void ShowMotd(const MotdDocument& document, bool forced, const MotdActions& actions);

    // Documents beyond this size are not a message of the day and are ignored.
    static constexpr qsizetype kMaxDocumentBytes = 256 * 1024;

    const int m_bForced;

  protected:
    void run() override;

  private:
    const QString m_strURL;
    const MotdActions m_actions;
};
