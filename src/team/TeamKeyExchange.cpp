/*
 * Runs the CPace exchange with libsodium in a fixed order. Construction draws the nonce and
 * scalar. Start mixes both nonces into the session id and the password-bound generator, then makes
 * this side's share. Finish checks the peer's share, computes the shared point, derives the four
 * keys and hashes the transcript; only then do Confirmation, Confirms and the key getters give
 * anything meaningful. The role decides whose nonce and share come first in every hash, so both
 * copies hash identical bytes. Intermediate secrets are wiped once used, and the destructor wipes
 * the password, scalar and keys.
 */
#include "team/TeamKeyExchange.h"

#include <sodium.h>

namespace {

constexpr char kGeneratorTag[] = "Vexbridge-CPace-ristretto255-1";
constexpr char kSessionTag[] = "Vexbridge-CPace-sid";
constexpr char kKeyTag[] = "Vexbridge-CPace-isk";
constexpr char kTranscriptTag[] = "Vexbridge-CPace-transcript";
// crypto_kdf wants a context of exactly eight characters.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "vxteamk1";

// Indices into m_keys; the crypto_kdf subkey ids are these plus one, so 1 to 4.
enum KeyIndex { kConnectorConfirm, kAcceptorConfirm, kConnectorToAcceptor, kAcceptorToConnector };

// Each part goes in with its length first, so that no two different lists of parts hash the
// same bytes (a nick ending where another begins, say).
void appendPart(QByteArray& out, QByteArrayView part) {
    // Eight length bytes, least significant first: a 5-byte part is preceded by 05 00 00 00 00 00
    // 00 00.
    const quint64 size = quint64(part.size());
    for (int i = 0; i < 8; ++i)
        out.append(char((size >> (8 * i)) & 0xff));
    out.append(part);
}

QByteArrayView bytesOf(const unsigned char* data, qsizetype size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), size);
}

const unsigned char* uchars(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

// A buffer that held secret bytes is wiped before its memory goes back; it was given room for
// all its parts at once, since a reallocation would leave a copy behind.
void wipe(QByteArray& bytes) {
    sodium_memzero(bytes.data(), size_t(bytes.size()));
}

} // namespace

TeamKeyExchange::TeamKeyExchange(Role role, const QString& password)
    : m_role(role), m_password(password.normalized(QString::NormalizationForm_C).toUtf8()) {
    // Safe to call again: the first call in the process sets the library up.
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    // Nonce and scalar are drawn once per object, and Start and Finish each refuse a second run,
    // so one object serves exactly one exchange.
    randombytes_buf(m_nonce.data(), m_nonce.size());
    crypto_core_ristretto255_scalar_random(m_scalar.data());
}

TeamKeyExchange::~TeamKeyExchange() {
    sodium_memzero(m_password.data(), size_t(m_password.size()));
    sodium_memzero(m_scalar.data(), m_scalar.size());
    sodium_memzero(m_keys.data(), sizeof m_keys);
}

QByteArray TeamKeyExchange::Nonce() const {
    return bytesOf(m_nonce.data(), kNonceBytes).toByteArray();
}

bool TeamKeyExchange::Start(QByteArrayView peerNonce) {
    // A second call, or a nonce of any size but kNonceBytes, returns false and changes nothing.
    if (m_started || peerNonce.size() != kNonceBytes)
        return false;
    const QByteArrayView own = bytesOf(m_nonce.data(), kNonceBytes);
    QByteArray session;
    appendPart(session, kSessionTag);
    // The connector's nonce always goes first, so both roles hash the same session bytes.
    appendPart(session, m_role == Role::Connector ? own : peerNonce);
    appendPart(session, m_role == Role::Connector ? peerNonce : own);
    crypto_generichash(m_sessionId.data(), m_sessionId.size(), uchars(session),
                       size_t(session.size()), nullptr, 0);

    QByteArray seed;
    // 256 bytes cover the tag, the session id and the three length prefixes, so the buffer never
    // reallocates and leaves no stray copy of the password.
    seed.reserve(256 + m_password.size());
    appendPart(seed, kGeneratorTag);
    appendPart(seed, m_password);
    appendPart(seed, bytesOf(m_sessionId.data(), qsizetype(m_sessionId.size())));
    std::array<unsigned char, crypto_core_ristretto255_HASHBYTES> hash{};
    crypto_hash_sha512(hash.data(), uchars(seed), size_t(seed.size()));
    wipe(seed);
    std::array<unsigned char, crypto_core_ristretto255_BYTES> generator{};
    // from_hash maps the 64-byte SHA-512 digest to a ristretto255 point; that point is the
    // generator G for this session.
    crypto_core_ristretto255_from_hash(generator.data(), hash.data());
    sodium_memzero(hash.data(), hash.size());
    // Fails only when the product is the identity; m_started then stays false, Share stays empty
    // and Finish refuses to run.
    const bool made =
        crypto_scalarmult_ristretto255(m_share.data(), m_scalar.data(), generator.data()) == 0;
    sodium_memzero(generator.data(), generator.size());
    m_started = made;
    return made;
}

QByteArray TeamKeyExchange::Share() const {
    return m_started ? bytesOf(m_share.data(), kShareBytes).toByteArray() : QByteArray();
}

bool TeamKeyExchange::Finish(QByteArrayView peerShare, QByteArrayView connectorNick,
                             QByteArrayView acceptorNick) {
    if (!m_started || m_finished || peerShare.size() != kShareBytes)
        return false;
    // An all-zero encoding is the identity point, and a non-canonical encoding is refused before
    // any multiplication.
    if (sodium_is_zero(uchars(peerShare), size_t(kShareBytes)) ||
        crypto_core_ristretto255_is_valid_point(uchars(peerShare)) != 1)
        return false;
    std::array<unsigned char, crypto_scalarmult_ristretto255_BYTES> shared{};
    // Fails when the product is the identity element.
    if (crypto_scalarmult_ristretto255(shared.data(), m_scalar.data(), uchars(peerShare)) != 0)
        return false;

    const QByteArrayView own = bytesOf(m_share.data(), kShareBytes);
    QByteArray transcript;
    // Connector share, connector nick, acceptor share, acceptor nick, whatever this side's role,
    // so both copies build the same transcript.
    appendPart(transcript, m_role == Role::Connector ? own : peerShare);
    appendPart(transcript, connectorNick);
    appendPart(transcript, m_role == Role::Connector ? peerShare : own);
    appendPart(transcript, acceptorNick);
    const QByteArrayView session = bytesOf(m_sessionId.data(), qsizetype(m_sessionId.size()));

    QByteArray keyInput;
    // Reserved up front for the same reason as the seed: the shared point passes through this
    // buffer and is wiped from it.
    keyInput.reserve(256 + transcript.size());
    appendPart(keyInput, kKeyTag);
    appendPart(keyInput, session);
    appendPart(keyInput, bytesOf(shared.data(), qsizetype(shared.size())));
    // Appended raw, since each of its parts already carries a length prefix.
    keyInput.append(transcript);
    sodium_memzero(shared.data(), shared.size());
    std::array<unsigned char, crypto_kdf_KEYBYTES> sessionKey{};
    crypto_generichash(sessionKey.data(), sessionKey.size(), uchars(keyInput),
                       size_t(keyInput.size()), nullptr, 0);
    wipe(keyInput);
    // Four 32-byte subkeys from one session key, with ids 1 to 4 under the eight-character
    // context.
    for (size_t i = 0; i < m_keys.size(); ++i)
        crypto_kdf_derive_from_key(m_keys[i].data(), m_keys[i].size(), i + 1, kKdfContext,
                                   sessionKey.data());
    sodium_memzero(sessionKey.data(), sessionKey.size());

    QByteArray summary;
    appendPart(summary, kTranscriptTag);
    appendPart(summary, session);
    summary.append(transcript);
    // This hash binds the session id and the whole transcript; both confirmation tags are MACs
    // over it.
    crypto_hash_sha512(m_transcriptHash.data(), uchars(summary), size_t(summary.size()));
    m_finished = true;
    return true;
}

QByteArray TeamKeyExchange::Confirmation() const {
    if (!m_finished)
        return {};
    // Each side signs with its own role's confirmation key and checks with the other's, so a peer
    // echoing this side's tag back fails Confirms.
    const Key& key = m_keys[m_role == Role::Connector ? kConnectorConfirm : kAcceptorConfirm];
    QByteArray tag(kTagBytes, '\0');
    crypto_auth_hmacsha512256(reinterpret_cast<unsigned char*>(tag.data()), m_transcriptHash.data(),
                              m_transcriptHash.size(), key.data());
    return tag;
}

bool TeamKeyExchange::Confirms(QByteArrayView peerTag) const {
    if (!m_finished || peerTag.size() != kTagBytes)
        return false;
    const Key& key = m_keys[m_role == Role::Connector ? kAcceptorConfirm : kConnectorConfirm];
    // libsodium's verify compares the tag in constant time and returns 0 only on a match.
    return crypto_auth_hmacsha512256_verify(uchars(peerTag), m_transcriptHash.data(),
                                            m_transcriptHash.size(), key.data()) == 0;
}

// The pointer lives as long as this object; the key behind it means something only after Finish
// returned true.
const unsigned char* TeamKeyExchange::OutgoingKey() const {
    return m_keys[m_role == Role::Connector ? kConnectorToAcceptor : kAcceptorToConnector].data();
}

const unsigned char* TeamKeyExchange::IncomingKey() const {
    // The connector's incoming key is the acceptor's outgoing one and the other way round, so the
    // two sides' pairs match crosswise.
    return m_keys[m_role == Role::Connector ? kAcceptorToConnector : kConnectorToAcceptor].data();
}
