/*
 * Wraps libsodium's secretstream. StartSending and StartReceiving set up the two directions
 * independently. Seal and Open do nothing until their direction has started, and Open switches its
 * direction off for good on the first failure. Both states are wiped when the object goes.
 */
#include "team/TeamSealedStream.h"

namespace {

unsigned char* uchars(QByteArray& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

const unsigned char* uchars(QByteArrayView bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

} // namespace

TeamSealedStream::~TeamSealedStream() {
    sodium_memzero(&m_push, sizeof m_push);
    sodium_memzero(&m_pull, sizeof m_pull);
}

QByteArray TeamSealedStream::StartSending(const unsigned char* key) {
    QByteArray header(kHeaderBytes, '\0');
    // Fills the header with fresh random bytes; the peer needs exactly these to start receiving
    // with the same key.
    crypto_secretstream_xchacha20poly1305_init_push(&m_push, uchars(header), key);
    m_sending = true;
    return header;
}

bool TeamSealedStream::StartReceiving(const unsigned char* key, QByteArrayView header) {
    if (header.size() != kHeaderBytes)
        return false;
    m_receiving =
        crypto_secretstream_xchacha20poly1305_init_pull(&m_pull, uchars(header), key) == 0;
    return m_receiving;
}

QByteArray TeamSealedStream::Seal(QByteArrayView message) {
    if (!m_sending)
        return {};
    // Each sealed message is kOverheadBytes longer than its plaintext.
    QByteArray sealed(message.size() + kOverheadBytes, '\0');
    crypto_secretstream_xchacha20poly1305_push(&m_push, uchars(sealed), nullptr, uchars(message),
                                               size_t(message.size()), nullptr, 0,
                                               crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    return sealed;
}

std::optional<QByteArray> TeamSealedStream::Open(QByteArrayView sealed) {
    // Anything shorter than the overhead cannot hold even an empty message.
    if (!m_receiving || sealed.size() < kOverheadBytes)
        return std::nullopt;
    QByteArray message(sealed.size() - kOverheadBytes, '\0');
    unsigned char tag = 0;
    // Seal only ever pushes TAG_MESSAGE, so any other tag, even on bytes that authenticate, also
    // ends the incoming stream.
    if (crypto_secretstream_xchacha20poly1305_pull(&m_pull, uchars(message), nullptr, &tag,
                                                   uchars(sealed), size_t(sealed.size()), nullptr,
                                                   0) != 0 ||
        tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
        // The stream's state is no longer the sender's: nothing later can be trusted either.
        m_receiving = false;
        return std::nullopt;
    }
    return message;
}
