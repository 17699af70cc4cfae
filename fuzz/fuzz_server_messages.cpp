// The server message reader on any datagram. What it accepts must be whole messages lying end to
// end, each of which reads again on its own, and taking prints out must leave a stream that still
// reads: the filters rely on both.
#include "proxy/GamePacket.h"
#include "proxy/MessageReader.h"
#include "proxy/ServerMessageReader.h"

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
    if (!ReadServerMessages(datagram, messages))
        return 0;
    qsizetype at = kServerHeaderSize;
    MessageSpans prints;
    for (const MessageSpan& message : messages) {
        check(message.start == at && message.length > 0);
        check(quint8(datagram[at]) == message.opcode);
        at += message.length;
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
    check(at == datagram.size());
    const QByteArray withoutPrints = RebuildWithout(datagram, kServerHeaderSize, prints);
    MessageSpans again;
    check(ReadServerMessages(withoutPrints, again));
    check(again.size() == messages.size() - prints.size());
    return 0;
}
