#include "auxiliary/CMotdThread.h"

#include "app/CTeamProxyApp.h"
#include "auxiliary/WebEndpoints.h"
#include "auxiliary/WebFetch.h"

#include <QStringList>

CMotdThread::CMotdThread(bool forced, MotdActions actions, QObject* parent)
    : QThread(parent), m_bForced(forced ? 1 : 0), m_strURL(webendpoints::MotdUrl()),
      m_actions(std::move(actions)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

CMotdThread* CMotdThread::Start(bool forced, MotdActions actions) {
    auto* thread = new CMotdThread(forced, std::move(actions));
    thread->start(QThread::IdlePriority);
    return thread;
}

void CMotdThread::run() {
    const std::optional<QByteArray> body = webfetch::Get(m_strURL, kMaxDocumentBytes);
    if (!body)
        return;
    // This object belongs to the main thread, so the call runs there, before the
    // deferred delete that the end of this thread queues behind it.
    QMetaObject::invokeMethod(
        this,
        [this, document = ParseMotd(*body)] { ShowMotd(document, m_bForced != 0, m_actions); },
        Qt::QueuedConnection);
}

void CMotdThread::ShowMotd(const MotdDocument& document, bool forced, const MotdActions& actions) {
    CTeamProxyApp& app = theApp();
    const bool changed = document.identifier != app.m_strLastMotd;
    if (!changed && !forced)
        return;
    if (changed && actions.fireCounter)
        actions.fireCounter(webendpoints::NewMotdCounterUrl());
    app.m_strLastMotd = document.identifier;

    const QString crlf = QStringLiteral("\r\n");
    if (forced) {
        // The log adds whole lines, so the text carries no final line end of its own.
        if (actions.appendChatLog)
            actions.appendChatLog(crlf + document.lines.join(crlf));
        return;
    }
    // Above the lines already shown instead of in their place, so that nothing shown before
    // the message arrived (a teammate's join, say) is lost; an empty line parts the two.
    if (actions.prependChatLog)
        actions.prependChatLog(document.lines.join(crlf) + crlf + crlf);
}
