#include "proxy/InjectionQueue.h"

void InjectionQueue::QueueToClient(quint8 opcode, QByteArrayView text) {
    QByteArray item;
    item.append(char(opcode));
    item.append(text.data(), text.size());
    item.append('\0');
    m_items.push_back(item);
}

void InjectionQueue::DeliverInto(QByteArray& rebuilt) {
    while (!m_items.empty()) {
        rebuilt.insert(8, m_items.front());
        m_items.pop_front();
    }
}
