#pragma once

#include <QString>
#include <QThread>

// Requests one URL of the web hit counter at idle priority and ignores the answer. The
// object deletes itself when the thread has ended.
class CCounterThread : public QThread {
    Q_OBJECT
  public:
    explicit CCounterThread(const QString& url, QObject* parent = nullptr);

    // Creates one and starts it at idle priority; the pointer is valid until it ends.
    static CCounterThread* Start(const QString& url);

    const QString m_strURL;

  protected:
    void run() override;
};
