// The server message reader on any datagram. What it accepts must be whole messages lying end to
// end, each frame must read again on its own, and taking prints out must leave a stream that still
// reads: the filters rely on all three.
#include "FuzzMessages.h"
#include "proxy/MessageReader.h"
#include "proxy/ServerMessageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(kMaxDatagramSize))
        return 0;
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    MessageSpans messages;
    if (!ReadServerMessages(datagram, messages))
        return 0;
    checkTiling(datagram, kServerHeaderSize, messages);
    MessageSpans prints;
    for (const MessageSpan& message : messages) {
        if (message.opcode == svc_print) {
            const PrintMessage print = ReadPrint(datagram, message);
            check(print.text.size() == message.length - 3 && !print.text.contains('\0'));
            prints.append(message);
        }
        if (message.opcode == svc_frame) {
            MessageReader in(datagram.first(message.start + message.length), message.start + 1);
            FrameHeader header;
            PlayerState state;
            check(ReadFrame(in, header, state) && in.atEnd());
        }
    }
    const QByteArray withoutPrints = RebuildWithout(datagram, kServerHeaderSize, prints);
    MessageSpans again;
    check(ReadServerMessages(withoutPrints, again));
    check(again.size() == messages.size() - prints.size());
    return 0;
}
