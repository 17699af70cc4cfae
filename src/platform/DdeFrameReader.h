#pragma once

#include "platform/DdeFrame.h"

#include <QByteArray>
#include <QByteArrayView>

// Cuts a byte stream into frames of the local DDE counterpart. No I/O: the socket code feeds it
// what it read, and tests and fuzzers feed it whatever they like.
class DdeFrameReader {
  public:
    enum class Result {
        NeedMore, // no complete frame buffered yet
        Frame,    // one frame taken out
        Failed,   // the stream is broken; error() says why, and every later call fails too
    };
    enum class Error {
        None,
        Oversize,    // a length prefix over DdeMaxFrameLength
        Empty,       // a length prefix of 0: not even a type byte
        UnknownType, // a type byte outside 1..6
        BadFields,   // the fields do not fill the frame exactly as its type says
    };

    void feed(QByteArrayView bytes);
    // Takes the next complete frame out of what was fed.
    Result next(DdeFrame& frame);
    Error error() const { return m_error; }
    // Bytes fed but not yet taken out as frames.
    qsizetype buffered() const { return m_buffer.size() - m_pos; }

    // Reads one frame body (type byte and fields, no length prefix).
    static Error parseBody(QByteArrayView body, DdeFrame& frame);

  private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    Error m_error = Error::None;
};
