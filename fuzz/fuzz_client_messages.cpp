// The client message reader on any datagram. What it accepts must be whole messages lying end to
// end, and taking string commands out must leave a datagram that still reads: the client filter
// swallows commands that way.
#include "proxy/ClientMessageReader.h"
#include "proxy/GamePacket.h"

#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(kMaxDatagramSize))
        return 0;
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    MessageSpans messages;
    if (!ReadClientMessages(datagram, messages))
        return 0;
    qsizetype at = kClientHeaderSize;
    MessageSpans commands;
    for (const MessageSpan& message : messages) {
        check(message.start == at && message.length > 0);
        check(quint8(datagram[at]) == message.opcode);
        at += message.length;
        if (message.opcode == clc_stringcmd) {
            const QByteArrayView text = ReadStringCommand(datagram, message);
            check(text.size() == message.length - 2 && !text.contains('\0'));
            commands.append(message);
        }
    }
    check(at == datagram.size());
    const QByteArray rest = RebuildWithout(datagram, kClientHeaderSize, commands);
    MessageSpans again;
    check(ReadClientMessages(rest, again));
    check(again.size() ==
          (messages.size() == commands.size() ? 1 : messages.size() - commands.size()));
    return 0;
}
