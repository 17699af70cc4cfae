/*
 * Drives one link to a teammate's copy. Bytes that arrive are cut into messages by m_frames. Each
 * message goes through m_channel, which returns frames to write back, decoded team messages and an
 * event. The event picks the path: plain dispatch to the team handlers, the hello once the link is
 * sealed, the fallback to clear messages for an old-style peer, the bad-password refusal, or
 * dropping the link. Outgoing team messages are sealed by Wrap, while key-exchange frames go out
 * raw through write. A handled message can make the core forget this link, so every loop checks
 * IsLinked again before the next message.
 */
#include "team/CTeamSocket.h"

#include "app/CTeamProxyApp.h"
#include "app/TeamProxyCore.h"
#include "team/TeamCodes.h"
#include "team/TeamContext.h"
#include "team/TeamDispatch.h"
#include "team/TeamMessage.h"

// The core is the parent: however it ends, its links go with it.
CTeamSocket::CTeamSocket(TeamProxyCore* core, TeamChannel::Role role)
    : AsyncSocket(core), m_pCore(core),
      m_channel(role, theApp().m_strPassword, core->m_strNickText) {
    // One Receive reads at most team::kMaxMessage bytes into this buffer.
    m_rxBuffer.resize(team::kMaxMessage);
    m_offerTimer.setSingleShot(true);
    m_offerTimer.setInterval(kOfferAnswerMs);
    // The timer only falls back to clear messages when the link still exists and nothing has
    // answered the offer; it passes no messages, since none arrived.
    connect(&m_offerTimer, &QTimer::timeout, this, [this] {
        if (m_pCore->IsLinked(this) && m_channel.IsOffering())
            oldStylePeer({});
    });
}

// Returns 0 when Wrap holds the message back, and a negative count when the send failed, after
// OnClose has told the core.
qint64 CTeamSocket::Send(QByteArrayView message) {
    const QByteArray wire = m_channel.Wrap(message);
    // Nothing goes out while the key exchange runs or after it failed.
    if (wire.isEmpty())
        return 0;
    qint64 n = AsyncSocket::Send(wire);
    if (n < 0)
        OnClose(LastError());
    return n;
}

// Writes channel frames as they are, without Wrap. A failed send closes the link, and false tells
// the caller to stop.
bool CTeamSocket::write(QByteArrayView wire) {
    if (AsyncSocket::Send(wire) >= 0)
        return true;
    OnClose(LastError());
    return false;
}

void CTeamSocket::OfferKeyExchange() {
    // The answer timer starts only if the offer went out.
    if (write(m_channel.Offer()))
        m_offerTimer.start();
}

void CTeamSocket::OnReceive(int) {
    // Any traffic shows the teammate is there.
    m_heardTick = TeamProxyCore::TickCount();
    m_bProbed = false;
    qint64 n = Receive(m_rxBuffer.data(), team::kMaxMessage);
    if (n <= 0) {
        // A failed read is an empty message, whose unlisted code 0 drops the link.
        TeamContext ctx = m_pCore->TeamContextFor();
        team::DispatchTeamMessage(ctx, *this, 0, {});
        return;
    }
    const QList<QByteArray> messages = m_frames.Feed(QByteArrayView(m_rxBuffer.constData(), n));
    // Records whether the peer has sent its first zero byte yet.
    m_bOurCopy = m_frames.IsFramed();
    for (const QByteArray& bytes : messages) {
        // A message may end the link; what follows on a link that left is not read.
        if (!m_pCore->IsLinked(this))
            return;
        take(bytes);
    }
}

void CTeamSocket::take(const QByteArray& bytes) {
    const TeamChannel::Step step = m_channel.Receive(bytes);
    // Any answer that ends the offering state, sealed or not, cancels the old-style fallback.
    if (!m_channel.IsOffering())
        m_offerTimer.stop();
    // Reply frames go out before the event is acted on. A failed write has already closed the
    // link, so nothing more is done.
    for (const QByteArray& frame : step.frames) {
        if (!write(frame))
            return;
    }
    switch (step.event) {
    case TeamChannel::Event::None:
        dispatch(step.messages);
        return;
    case TeamChannel::Event::Secured:
        secured();
        return;
    case TeamChannel::Event::OldStylePeer:
        oldStylePeer(step.messages);
        return;
    case TeamChannel::Event::BadPassword: {
        TeamContext ctx = m_pCore->TeamContextFor();
        team::RefuseBadPassword(ctx, *this, m_channel.ClaimedNick());
        return;
    }
    case TeamChannel::Event::Failed:
        channelFailed();
        return;
    }
}

void CTeamSocket::dispatch(const QList<QByteArray>& messages) {
    for (const QByteArray& bytes : messages) {
        if (!m_pCore->IsLinked(this))
            return;
        const TeamMessage message = ReadTeamMessage(bytes);
        TeamContext ctx = m_pCore->TeamContextFor();
        team::DispatchTeamMessage(ctx, *this, message.code, message.payload);
    }
}

void CTeamSocket::secured() {
    m_bSealed = true;
    // Sealed messages may be longer, so the frame limit is raised only once the link is sealed.
    m_frames.SetLimit(team::kMaxSealedMessage);
    // The hello procedure runs as on any link, inside the seal: the connecting copy opens it.
    if (m_channel.GetRole() == TeamChannel::Role::Connector) {
        TeamContext ctx = m_pCore->TeamContextFor();
        team::SendHello(ctx, *this);
    }
}

// Reached from the answer timer with no messages, or from the channel with the messages that came
// in clear.
void CTeamSocket::oldStylePeer(const QList<QByteArray>& messages) {
    m_offerTimer.stop();
    const bool connecting = m_channel.GetRole() == TeamChannel::Role::Connector;
    if (!theApp().m_bOldStyleLinks) {
        // Said once, in this window only; the link never carried the password.
        if (connecting)
            m_pCore->ShowNotice(QStringLiteral("(Not linked with ") + m_strConnectHost +
                                QStringLiteral(": that teammate's copy offers only the old clear "
                                               "hello, which sends the team password "
                                               "unprotected. Allow old-style links in "
                                               "Preferences to link with it)"));
        else
            m_pCore->ShowNotice(QStringLiteral("(Refused an old-style link from ") + peerName() +
                                QStringLiteral(": its hello sends the team password "
                                               "unprotected. Allow old-style links in "
                                               "Preferences to link with it)"));
        m_pCore->ForgetLink(this);
        return;
    }
    m_channel.UseClear();
    // The connecting side sends its hello in clear. The accepting side instead handles the clear
    // messages it already received, which include the peer's hello.
    if (connecting) {
        TeamContext ctx = m_pCore->TeamContextFor();
        team::SendHello(ctx, *this);
        return;
    }
    dispatch(messages);
}

void CTeamSocket::channelFailed() {
    // A stranger that breaks off its exchange goes as quietly as one that never says hello.
    if (IsIdentified())
        m_pCore->ShowNotice(QStringLiteral("(Dropped ") + m_strPeerNick +
                            QStringLiteral(": a sealed team message failed its check, so it was "
                                           "altered, replayed or out of order)"));
    else if (m_bSealed)
        m_pCore->ShowNotice(QStringLiteral("(Dropped the link from ") + peerName() +
                            QStringLiteral(": a sealed team message failed its check)"));
    else if (!m_bAccepted)
        m_pCore->ShowNotice(QStringLiteral("(Connect failed: ") + m_strConnectHost +
                            QStringLiteral(": the teammate's copy broke off the key exchange)"));
    m_pCore->ForgetLink(this);
}

QString CTeamSocket::peerName() const {
    // An accepted link has no typed host, so its address names it.
    return m_bAccepted ? PeerAddress().toString() : m_strConnectHost;
}

void CTeamSocket::OnConnect(int error) {
    m_pCore->OnTeammateConnected(this, error);
}

void CTeamSocket::OnClose(int error) {
    m_pCore->OnLinkClosed(this, error);
}
