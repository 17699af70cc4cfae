#pragma once

#include "team/TeamKeyExchange.h"
#include "team/TeamSealedStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>

// What one link carries beneath the team messages. Between two copies of this program: a key
// exchange that proves both hold the team password without sending it (TeamKeyExchange), then
// every team message sealed (TeamSealedStream). With a Windows copy, when the user allows it:
// the old clear messages. Plain logic over the messages a TeamFrameReader cuts; the link socket
// writes the frames it makes and hands the team messages it opens to the dispatch.
//
// The connecting copy: Offer(), then the acceptor's share, its own share and confirmation, the
// acceptor's confirmation. The accepting copy: the offer, its share, the connector's share and
// confirmation, its confirmation. A TC_PONG in answer to the offer, or a clear TC_HELLO as the
// first message accepted, is a Windows copy.
class TeamChannel {
  public:
    using Role = TeamKeyExchange::Role;
    enum class Event {
        None,
        // Both sides proved the password; from now on every message is sealed.
        Secured,
        // The peer speaks only the old clear messages: UseClear() goes on with it.
        OldStylePeer,
        // The peer's confirmation failed: another password (or an attacker's guess).
        BadPassword,
        // Something no copy of this program sends, or a sealed message that failed its check.
        Failed,
    };
    struct Step {
        // Frames to write, each ending with its zero byte.
        QList<QByteArray> frames;
        // Team messages for the dispatch, in order.
        QList<QByteArray> messages;
        Event event = Event::None;
    };
    // The most of a nick an exchange message carries: it only names who failed a password.
    static constexpr qsizetype kMaxExchangeNick = 64;

    // The password and own nick are taken when the exchange starts.
    TeamChannel(Role role, const QString& password, const QString& ownNick);
    ~TeamChannel();

    Role GetRole() const { return m_role; }
    // The connecting copy's first frame.
    QByteArray Offer();
    // One message as the frame reader cut it.
    Step Receive(QByteArrayView message);
    // After OldStylePeer: the link goes on with the old clear messages.
    void UseClear();

    bool IsSecured() const { return m_state == State::Secured; }
    bool IsClear() const { return m_state == State::Clear; }
    // The connecting copy is waiting for an answer to its offer.
    bool IsOffering() const { return m_state == State::Offered; }
    // The nick the peer claimed in the exchange, for the bad-password notice.
    QString ClaimedNick() const { return m_claimedNick; }

    // What the wire carries for one whole team message: sealed on a secured link, as it is on
    // an old-style link (FrameTeamMessage), nothing while the exchange runs or has failed.
    QByteArray Wrap(QByteArrayView message);

  private:
    enum class State { Waiting, Offered, Answered, Confirming, Secured, Clear, Failed };

    Step fail(Event event = Event::Failed);
    Step answerOffer(QByteArrayView payload);
    Step takeAcceptorShare(QByteArrayView blob);
    Step takeConnectorShare(QByteArrayView blob);
    Step takeConfirmation(QByteArrayView blob);
    Step open(QByteArrayView payload);

    Role m_role;
    State m_state;
    QString m_password;
    QByteArray m_ownNick;
    QByteArray m_acceptorNick;
    QString m_claimedNick;
    std::unique_ptr<TeamKeyExchange> m_exchange;
    TeamSealedStream m_stream;
};
