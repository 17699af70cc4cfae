/*
 * Start creates the thread at idle priority, run requests the stored URL once, and the finished
 * signal then deletes the object.
 */
#include "auxiliary/CCounterThread.h"

#include "auxiliary/WebFetch.h"

CCounterThread::CCounterThread(const QString& url, QObject* parent)
    : QThread(parent), m_strURL(url) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

CCounterThread* CCounterThread::Start(const QString& url) {
    auto* thread = new CCounterThread(url);
    thread->start(QThread::IdlePriority);
    return thread;
}

void CCounterThread::run() {
    webfetch::Touch(m_strURL);
}
