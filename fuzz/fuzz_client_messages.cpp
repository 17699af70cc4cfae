// The client message reader on any datagram. What it accepts must be whole messages lying end to
// end, and taking string commands out must leave a datagram that still reads: the client filter
// swallows commands that way.
#include "FuzzMessages.h"
#include "proxy/ClientMessageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(kMaxDatagramSize))
        return 0;
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    MessageSpans messages;
    if (!ReadClientMessages(datagram, messages))
        return 0;
    checkTiling(datagram, kClientHeaderSize, messages);
    MessageSpans commands;
    for (const MessageSpan& message : messages) {
        if (message.opcode != clc_stringcmd)
            continue;
        // A command runs to its zero byte, or, as the server reads it, to the datagram's end.
        const QByteArrayView text = ReadStringCommand(datagram, message);
        const bool terminated =
            message.length > 1 && datagram[message.start + message.length - 1] == '\0';
        check(text.size() == message.length - 1 - (terminated ? 1 : 0) && !text.contains('\0'));
        check(terminated || message.start + message.length == datagram.size());
        commands.append(message);
    }
    const QByteArray rest = RebuildWithout(datagram, kClientHeaderSize, commands);
    MessageSpans again;
    check(ReadClientMessages(rest, again));
    // A datagram left without a message gets a no-operation one.
    check(again.size() ==
          (messages.size() == commands.size() ? 1 : messages.size() - commands.size()));
    return 0;
}
