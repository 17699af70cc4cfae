#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>

// Messages waiting to be put into the game client's stream.
class InjectionQueue {
public:
    void QueueToClient(quint8 opcode, QByteArrayView text);
    void clear() { m_items.clear(); }
    bool isEmpty() const { return m_items.empty(); }
    int size() const { return int(m_items.size()); }
    void DeliverInto(QByteArray& rebuilt);

private:
    std::deque<QByteArray> m_items;
};
