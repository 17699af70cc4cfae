#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <sodium.h>

#include <optional>

// Both directions of a secured link: every team message is sealed with
// crypto_secretstream_xchacha20poly1305, one stream per direction. A stream's nonce moves on
// with every message, so a message that was altered, sent again, left out or put out of order
// fails to open, and so does everything after it.
class TeamSealedStream {
  public:
    static constexpr qsizetype kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    static constexpr qsizetype kOverheadBytes = crypto_secretstream_xchacha20poly1305_ABYTES;

    TeamSealedStream() = default;
    ~TeamSealedStream();
    TeamSealedStream(const TeamSealedStream&) = delete;
    TeamSealedStream& operator=(const TeamSealedStream&) = delete;

    // Starts the outgoing stream with its key; the result is the header the peer opens it with.
    QByteArray StartSending(const unsigned char* key);
    // Starts the incoming stream from the peer's header: false when the header has the wrong
    // size.
    bool StartReceiving(const unsigned char* key, QByteArrayView header);
    bool IsSending() const { return m_sending; }
    bool IsReceiving() const { return m_receiving; }

    // The sealed form of one message (empty before StartSending).
    QByteArray Seal(QByteArrayView message);
    // The message, or nothing when the sealed bytes fail their check; after one failure the
    // stream opens nothing more.
    std::optional<QByteArray> Open(QByteArrayView sealed);

  private:
    crypto_secretstream_xchacha20poly1305_state m_push{};
    crypto_secretstream_xchacha20poly1305_state m_pull{};
    bool m_sending = false;
    bool m_receiving = false;
};
