#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

// The password-authenticated key exchange of a team link: CPace over ristretto255. Both copies
// hash the team password with a session id made of both sides' fresh nonces into a generator
// G, each sends Y = y·G for a fresh secret scalar y, and the key is hashed from y·X and the
// whole transcript. An eavesdropper sees only points that say nothing about the password; an
// active attacker gets one guess per exchange. Each side then proves it holds the key with a
// MAC over the transcript, so a wrong password shows as a failed confirmation.
//
// Plain computation over bytes: the link protocol (TeamChannel) carries what it makes.
class TeamKeyExchange {
  public:
    enum class Role { Connector, Acceptor };
    static constexpr qsizetype kNonceBytes = 32;
    static constexpr qsizetype kShareBytes = 32;
    static constexpr qsizetype kTagBytes = 32;
    static constexpr qsizetype kKeyBytes = 32;

    // A fresh nonce and secret scalar. The password is taken as the UTF-8 bytes of its NFC
    // form, so the same password typed on two systems gives the same bytes in any alphabet.
    TeamKeyExchange(Role role, const QString& password);
    ~TeamKeyExchange();
    TeamKeyExchange(const TeamKeyExchange&) = delete;
    TeamKeyExchange& operator=(const TeamKeyExchange&) = delete;

    QByteArray Nonce() const;
    // The peer's nonce completes the session id and the generator: false when it has the wrong
    // size. After it, Share() is this side's Y.
    bool Start(QByteArrayView peerNonce);
    QByteArray Share() const;
    // The peer's Y and both sides' claimed nicks (as sent in the exchange) give the key. False
    // for a share of the wrong size, one that is no canonical point, or one that makes the
    // shared point the identity (which would fix the key whatever the password).
    bool Finish(QByteArrayView peerShare, QByteArrayView connectorNick,
                QByteArrayView acceptorNick);
    // This side's confirmation, and the test of the peer's: only a holder of the same password
    // and of the peer's secret scalar can make it.
    QByteArray Confirmation() const;
    bool Confirms(QByteArrayView peerTag) const;
    // The keys of the two sealed directions, one per direction so that no frame can be sent
    // back to its sender.
    const unsigned char* OutgoingKey() const;
    const unsigned char* IncomingKey() const;

  private:
    using Key = std::array<unsigned char, kKeyBytes>;

    Role m_role;
    QByteArray m_password;
    std::array<unsigned char, kNonceBytes> m_nonce{};
    std::array<unsigned char, 32> m_scalar{};
    std::array<unsigned char, 32> m_sessionId{};
    std::array<unsigned char, kShareBytes> m_share{};
    bool m_started = false;
    bool m_finished = false;
    // 0 connector's confirmation, 1 acceptor's, 2 connector to acceptor, 3 acceptor to
    // connector.
    std::array<Key, 4> m_keys{};
    std::array<unsigned char, 64> m_transcriptHash{};
};
