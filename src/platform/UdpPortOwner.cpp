#include "platform/UdpPortOwner.h"

#include <QFile>
#include <QtEndian>

#include <time.h>

namespace {

// How long an answer is kept, and how many table reads a second are allowed.
constexpr qint64 kAnswerLifeMs = 2000;
constexpr int kLookUpsPerSecond = 40;

qint64 nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<quint32> hexWord(QByteArrayView text) {
    bool ok = false;
    const quint32 value = QByteArray(text.data(), text.size()).toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// The tables print each 32-bit word of an address as the machine reads its bytes in network
// order: on a little-endian machine 127.0.0.1 reads "0100007F".
quint32 tableWord(quint32 hostOrder) {
    return qToBigEndian(hostOrder);
}

// True when the table's local address (8 or 32 hex digits) holds the IPv4 address.
bool holds(QByteArrayView local, quint32 address) {
    if (local.size() == 8) {
        const std::optional<quint32> word = hexWord(local);
        return word && (*word == 0 || *word == tableWord(address));
    }
    if (local.size() != 32)
        return false;
    if (local == QByteArrayView("00000000000000000000000000000000"))
        return true;
    const std::optional<quint32> marker = hexWord(local.sliced(16, 8));
    const std::optional<quint32> word = hexWord(local.sliced(24, 8));
    return local.first(16) == QByteArrayView("0000000000000000") && marker &&
           *marker == tableWord(0x0000ffff) && word && *word == tableWord(address);
}

} // namespace

UdpPortOwner::UdpPortOwner(uint uid, const char* tableFolder) : m_uid(uid), m_folder(tableFolder) {}

std::optional<uint> UdpPortOwner::OwnerInTable(QByteArrayView table, quint32 address,
                                               quint16 port) {
    std::optional<uint> owner;
    for (QByteArrayView line : QByteArray(table.data(), table.size()).split('\n')) {
        const QList<QByteArray> fields =
            QByteArray(line.data(), line.size()).simplified().split(' ');
        if (fields.size() < 8 || !fields[0].endsWith(':'))
            continue;
        const qsizetype colon = fields[1].indexOf(':');
        if (colon < 0)
            continue;
        const std::optional<quint32> localPort =
            hexWord(QByteArrayView(fields[1]).sliced(colon + 1));
        if (!localPort || *localPort != port ||
            !holds(QByteArrayView(fields[1]).first(colon), address))
            continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (!ok)
            continue;
        // Every socket on the port must be the user's for the port to count as theirs.
        if (owner && *owner != uid)
            return std::optional<uint>(uint(-1));
        owner = uid;
    }
    return owner;
}

std::optional<uint> UdpPortOwner::lookUp(quint32 address, quint16 port) const {
    for (const char* name : {"/udp", "/udp6"}) {
        QFile file(QString::fromLocal8Bit(m_folder + name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const std::optional<uint> owner = OwnerInTable(file.readAll(), address, port))
            return owner;
    }
    return std::nullopt;
}

bool UdpPortOwner::IsOwn(quint32 address, quint16 port) {
    const qint64 now = nowMs();
    const quint64 key = quint64(address) << 16 | port;
    const auto found = m_answers.constFind(key);
    if (found != m_answers.cend() && found->expiresMs > now)
        return found->own;
    if (now - m_budgetStartMs >= 1000) {
        m_budgetStartMs = now;
        m_lookUps = 0;
    }
    // Over the budget a stranger's datagram is simply not taken this time.
    if (m_lookUps >= kLookUpsPerSecond)
        return false;
    ++m_lookUps;
    if (m_answers.size() > 4096)
        m_answers.clear();
    const std::optional<uint> owner = lookUp(address, port);
    const bool own = owner && *owner == m_uid;
    m_answers.insert(key, Answer{own, now + kAnswerLifeMs});
    return own;
}
