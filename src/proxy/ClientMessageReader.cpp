#include "proxy/ClientMessageReader.h"

#include "proxy/MessageReader.h"

namespace {

enum CommandBits : quint8 {
    CM_ANGLE1 = 1 << 0,
    CM_ANGLE2 = 1 << 1,
    CM_ANGLE3 = 1 << 2,
    CM_FORWARD = 1 << 3,
    CM_SIDE = 1 << 4,
    CM_UP = 1 << 5,
    CM_BUTTONS = 1 << 6,
    CM_IMPULSE = 1 << 7,
};

// One user command, coded against the one before it: only the fields its bits name follow, then
// the command's duration and the light level, which are always there.
void readUserCommand(MessageReader& in) {
    const quint8 bits = in.byte();
    int size = 0;
    for (quint8 shortField : {CM_ANGLE1, CM_ANGLE2, CM_ANGLE3, CM_FORWARD, CM_SIDE, CM_UP})
        size += bits & shortField ? 2 : 0;
    size += bits & CM_BUTTONS ? 1 : 0;
    size += bits & CM_IMPULSE ? 1 : 0;
    in.skip(size + 2);
}

bool readMessage(MessageReader& in, quint8 opcode) {
    switch (opcode) {
    case clc_nop:
        break;
    case clc_move:
        in.skip(1 + 4); // checksum, last frame received
        for (int i = 0; i < 3; ++i)
            readUserCommand(in);
        break;
    case clc_userinfo:
    case clc_stringcmd:
        // The server takes a string cut off by the end of the datagram as ending there: the
        // game sends its disconnect command that way.
        in.string();
        break;
    default:
        return false;
    }
    return in.ok();
}

} // namespace

bool ReadClientMessages(QByteArrayView datagram, MessageSpans& messages) {
    return ReadMessageStream(datagram, kClientHeaderSize, messages, readMessage);
}

QByteArrayView ReadStringCommand(QByteArrayView datagram, const MessageSpan& command) {
    // A command that runs to the end of the datagram has no zero byte.
    const QByteArrayView text = datagram.sliced(command.start + 1, command.length - 1);
    return !text.isEmpty() && text.back() == '\0' ? text.chopped(1) : text;
}

qsizetype ClientReliableEnd(const MessageSpans& messages, qsizetype payloadEnd) {
    for (const MessageSpan& message : messages) {
        if (message.opcode == clc_move)
            return message.start;
    }
    return payloadEnd;
}
