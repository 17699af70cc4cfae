/*
 * Runs one link's handshake and sealing as a state machine driven by Receive. Each message cut off
 * the link is matched against the current State, and the Step it yields carries frames to write,
 * team messages for the dispatch and at most one event. The connector goes Waiting, Offered,
 * Confirming, Secured; the acceptor goes Waiting, Answered, Secured. Either side can drop to Clear
 * through UseClear, or to Failed, where every later message is ignored. The TeamKeyExchange lives
 * from the offer, or the answer to it, until the stream holds both keys, and is then reset.
 */
#include "team/TeamChannel.h"

#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

#include <optional>

namespace {

using Exchange = TeamKeyExchange;
using Stream = TeamSealedStream;

// Code byte, base64 of the blob, then the zero byte. Base64 keeps any zero byte of the blob from
// ending the message early: a 3-byte blob makes a 6-byte frame.
QByteArray frame(quint8 code, QByteArrayView blob) {
    QByteArray out(1, char(code));
    out += blob.toByteArray().toBase64();
    out.append('\0');
    return out;
}

// Base64 as this program writes it, or nothing: anything else is no copy of this program.
std::optional<QByteArray> decode(QByteArrayView payload) {
    // An empty payload counts as malformed here, whatever the decoder would make of it.
    if (payload.isEmpty())
        return std::nullopt;
    // With this option a single byte outside base64 makes the whole decode fail instead of being
    // skipped.
    auto result = QByteArray::fromBase64Encoding(payload.toByteArray(),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// The cut is in bytes, matching the 64-byte bound the peer checks on the nick it receives.
QByteArray exchangeNick(const QString& nick) {
    return nick.toUtf8().left(TeamChannel::kMaxExchangeNick);
}

} // namespace

TeamChannel::TeamChannel(Role role, const QString& password, const QString& ownNick)
    : m_role(role), m_state(State::Waiting), m_password(password),
      m_ownNick(exchangeNick(ownNick)) {}

TeamChannel::~TeamChannel() = default;

QByteArray TeamChannel::Offer() {
    // Only a connector that is still Waiting offers; any other call returns an empty array and
    // changes nothing.
    if (m_role != Role::Connector || m_state != State::Waiting)
        return {};
    m_exchange = std::make_unique<Exchange>(Role::Connector, m_password);
    m_state = State::Offered;
    // The offer rides in a TC_PING so that a Windows copy answers TC_PONG. The frame is the code,
    // kKeyOffer, the base64 nonce and the zero byte.
    QByteArray out(1, char(team::TC_PING));
    out += team::kKeyOffer;
    out += m_exchange->Nonce().toBase64();
    out.append('\0');
    return out;
}

void TeamChannel::UseClear() {
    // Once the exchange has answered, clear text can no longer be chosen.
    if (m_state == State::Waiting || m_state == State::Offered) {
        m_exchange.reset();
        m_state = State::Clear;
    }
}

// Every failure drops the exchange. From then on Receive returns empty steps and Wrap returns
// nothing.
TeamChannel::Step TeamChannel::fail(Event event) {
    m_state = State::Failed;
    m_exchange.reset();
    Step step;
    step.event = event;
    return step;
}

TeamChannel::Step TeamChannel::Receive(QByteArrayView message) {
    const TeamMessage read = ReadTeamMessage(message);
    const QByteArrayView payload = read.payload;
    switch (m_state) {
    case State::Waiting: {
        if (read.code == team::TC_PING && payload.startsWith(team::kKeyOffer))
            return answerOffer(payload.sliced(qsizetype(sizeof team::kKeyOffer) - 1));
        Step step;
        step.messages.append(message.toByteArray());
        // A first hello in clear is a Windows copy's; whatever else a stranger sends goes to
        // the dispatch, which takes nothing but a hello from an anonymous link.
        if (read.code == team::TC_HELLO)
            step.event = Event::OldStylePeer;
        return step;
    }
    case State::Offered:
        if (read.code == team::TC_KEY_SHARE) {
            const auto blob = decode(payload);
            return blob ? takeAcceptorShare(*blob) : fail();
        }
        if (read.code == team::TC_PONG) {
            Step step;
            step.event = Event::OldStylePeer;
            return step;
        }
        // A Windows copy that accepted the link may send its team lines to it at once; like
        // any anonymous link's, they are not taken.
        return {};
    case State::Answered: {
        // Only the expected code with valid base64 moves the exchange on; anything else fails the
        // link.
        const auto blob = read.code == team::TC_KEY_SHARE ? decode(payload) : std::nullopt;
        return blob ? takeConnectorShare(*blob) : fail();
    }
    case State::Confirming: {
        const auto blob = read.code == team::TC_KEY_CONFIRM ? decode(payload) : std::nullopt;
        return blob ? takeConfirmation(*blob) : fail();
    }
    case State::Secured:
        return read.code == team::TC_SEALED ? open(payload) : fail();
    case State::Clear: {
        Step step;
        step.messages.append(message.toByteArray());
        return step;
    }
    case State::Failed:
        return {};
    }
    return {};
}

TeamChannel::Step TeamChannel::answerOffer(QByteArrayView payload) {
    const auto nonce = decode(payload);
    // An offer that reaches a connector fails, as does an unreadable nonce or one that Start
    // rejects.
    if (m_role != Role::Acceptor || !nonce)
        return fail();
    m_exchange = std::make_unique<Exchange>(Role::Acceptor, m_password);
    if (!m_exchange->Start(*nonce))
        return fail();
    m_state = State::Answered;
    Step step;
    step.frames.append(
        frame(team::TC_KEY_SHARE, m_exchange->Nonce() + m_exchange->Share() + m_ownNick));
    return step;
}

TeamChannel::Step TeamChannel::takeAcceptorShare(QByteArrayView blob) {
    constexpr qsizetype fixed = Exchange::kNonceBytes + Exchange::kShareBytes;
    // The blob is the nonce, then the share, then up to 64 nick bytes. The nick "ann" makes it
    // kNonceBytes + kShareBytes + 3 bytes.
    if (blob.size() < fixed || blob.size() > fixed + kMaxExchangeNick)
        return fail();
    // The nick is kept before Start so that ClaimedNick names the peer even if the exchange then
    // fails.
    m_acceptorNick = blob.sliced(fixed).toByteArray();
    m_claimedNick = QString::fromUtf8(m_acceptorNick);
    // Finish takes the connector's nick first and the acceptor's second, in the same order
    // takeConnectorShare uses.
    if (!m_exchange->Start(blob.first(Exchange::kNonceBytes)) ||
        !m_exchange->Finish(blob.sliced(Exchange::kNonceBytes, Exchange::kShareBytes), m_ownNick,
                            m_acceptorNick))
        return fail();
    const QByteArray header = m_stream.StartSending(m_exchange->OutgoingKey());
    m_state = State::Confirming;
    Step step;
    step.frames.append(frame(team::TC_KEY_SHARE, m_exchange->Share() + header +
                                                     m_exchange->Confirmation() + m_ownNick));
    return step;
}

TeamChannel::Step TeamChannel::takeConnectorShare(QByteArrayView blob) {
    constexpr qsizetype fixed = Exchange::kShareBytes + Stream::kHeaderBytes + Exchange::kTagBytes;
    // The blob is the share, the stream header, the tag, then the nick.
    if (blob.size() < fixed || blob.size() > fixed + kMaxExchangeNick)
        return fail();
    const QByteArrayView share = blob.first(Exchange::kShareBytes);
    const QByteArrayView header = blob.sliced(Exchange::kShareBytes, Stream::kHeaderBytes);
    const QByteArrayView tag =
        blob.sliced(Exchange::kShareBytes + Stream::kHeaderBytes, Exchange::kTagBytes);
    const QByteArrayView nick = blob.sliced(fixed);
    m_claimedNick = QString::fromUtf8(nick);
    if (!m_exchange->Finish(share, nick, m_ownNick))
        return fail();
    // A tag that fails to confirm reports BadPassword, which is kept apart from a malformed share.
    if (!m_exchange->Confirms(tag))
        return fail(Event::BadPassword);
    // The peer's header sets the receiving side before this side's own header goes out with its
    // confirmation.
    m_stream.StartReceiving(m_exchange->IncomingKey(), header);
    const QByteArray ownHeader = m_stream.StartSending(m_exchange->OutgoingKey());
    Step step;
    step.frames.append(frame(team::TC_KEY_CONFIRM, ownHeader + m_exchange->Confirmation()));
    step.event = Event::Secured;
    m_state = State::Secured;
    m_exchange.reset();
    return step;
}

TeamChannel::Step TeamChannel::takeConfirmation(QByteArrayView blob) {
    // The size must match exactly: the header and then the tag, with no nick.
    if (blob.size() != Stream::kHeaderBytes + Exchange::kTagBytes)
        return fail();
    if (!m_exchange->Confirms(blob.sliced(Stream::kHeaderBytes)))
        return fail(Event::BadPassword);
    m_stream.StartReceiving(m_exchange->IncomingKey(), blob.first(Stream::kHeaderBytes));
    m_state = State::Secured;
    m_exchange.reset();
    Step step;
    step.event = Event::Secured;
    return step;
}

TeamChannel::Step TeamChannel::open(QByteArrayView payload) {
    const auto sealed = decode(payload);
    const auto message = sealed ? m_stream.Open(*sealed) : std::nullopt;
    // A message that fails to open, or opens to nothing, fails the whole link.
    if (!message || message->isEmpty())
        return fail();
    Step step;
    step.messages.append(*message);
    return step;
}

QByteArray TeamChannel::Wrap(QByteArrayView message) {
    if (m_state == State::Clear)
        return FrameTeamMessage(message);
    if (m_state != State::Secured)
        return {};
    // The message as an old-style link would carry it, without its zero byte: the same cuts.
    QByteArray plain = FrameTeamMessage(message);
    // The zero byte is removed before sealing; frame adds its own after the base64.
    plain.chop(1);
    return frame(team::TC_SEALED, m_stream.Seal(plain));
}
