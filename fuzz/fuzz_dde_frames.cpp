// The frame reader of the local DDE counterpart over a byte stream that arrives in chunks of any
// size. Every frame it takes out must encode back to the bytes it came from.
#include "FuzzRecords.h"
#include "platform/DdeFrameReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    DdeFrameReader reader;
    QByteArray stream;
    qsizetype taken = 0;
    QByteArrayView chunk;
    while (input.next(chunk)) {
        reader.feed(chunk);
        stream += chunk;
        DdeFrame frame;
        DdeFrameReader::Result result;
        while ((result = reader.next(frame)) == DdeFrameReader::Result::Frame) {
            const QByteArray encoded = frame.encode();
            if (encoded.isEmpty() || stream.sliced(taken, encoded.size()) != encoded)
                std::abort();
            taken += encoded.size();
            DdeFrame again;
            if (DdeFrameReader::parseBody(frame.body(), again) != DdeFrameReader::Error::None)
                std::abort();
        }
        if (result == DdeFrameReader::Result::Failed) {
            // A broken stream stays broken.
            reader.feed("\x01\x00\x00\x00\x06");
            if (reader.next(frame) != DdeFrameReader::Result::Failed)
                std::abort();
            return 0;
        }
        if (reader.buffered() != stream.size() - taken)
            std::abort();
    }
    return 0;
}
