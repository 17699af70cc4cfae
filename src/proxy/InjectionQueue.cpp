#include "proxy/InjectionQueue.h"

#include "proxy/GamePacket.h"

static_assert(InjectionQueue::kMaxItemSize == kMaxGameDatagramSize - kInjectionLengthLimit);

namespace {

// Opcode and zero byte around the text.
constexpr int kMaxTextSize = InjectionQueue::kMaxItemSize - 2;

} // namespace

void InjectionQueue::QueueToClient(quint8 opcode, QByteArrayView text) {
    // A print's level byte may itself be zero; its text starts after it.
    const qsizetype textStart = opcode == svc_print && !text.isEmpty() ? 1 : 0;
    if (const qsizetype zero = text.sliced(textStart).indexOf('\0'); zero >= 0)
        text = text.first(textStart + zero);
    if (opcode == svc_stufftext && !text.endsWith('\n')) {
        // The game appends console text to its command buffer as it comes, and a command ends
        // only at a newline or ';': without one the next text, the server's own included, would
        // join the command.
        QByteArray command = text.toByteArray();
        command.append('\n');
        if (command.size() <= kMaxTextSize)
            append(opcode, command);
        return;
    }
    if (text.size() <= kMaxTextSize) {
        append(opcode, text);
        return;
    }
    if (opcode == svc_centerprint) {
        append(opcode, text.first(kMaxTextSize));
        return;
    }
    if (opcode != svc_print)
        return;
    // Each part carries the level byte again. The game processes the newest item first, so the
    // last part is queued first and the line reads in order.
    const char level = text.front();
    const QByteArrayView body = text.sliced(1);
    constexpr qsizetype partSize = kMaxTextSize - 1;
    const qsizetype parts = (body.size() + partSize - 1) / partSize;
    for (qsizetype i = parts - 1; i >= 0; --i) {
        QByteArray part(1, level);
        part.append(body.sliced(i * partSize).first(qMin(partSize, body.size() - i * partSize)));
        append(opcode, part);
    }
}

void InjectionQueue::append(quint8 opcode, QByteArrayView text) {
    QByteArray item;
    item.reserve(text.size() + 2);
    item.append(char(opcode));
    item.append(text);
    item.append('\0');
    m_items.append(item);
}

void InjectionQueue::DeliverInto(QByteArray& rebuilt) {
    if (rebuilt.size() < kServerHeaderSize)
        return;
    qsizetype offset = kServerHeaderSize;
    for (;;) {
        // Items carried over from an earlier delivery go first: the game would have processed
        // them all before anything queued since.
        const qsizetype batch = m_carried > 0 ? m_carried : m_items.size();
        if (batch == 0)
            return;
        const QByteArray item = m_items.at(batch - 1);
        if (rebuilt.size() + item.size() >= kMaxGameDatagramSize) {
            m_carried = batch;
            return;
        }
        rebuilt.insert(offset, item);
        offset += item.size();
        m_items.removeAt(batch - 1);
        if (m_carried > 0)
            --m_carried;
    }
}
