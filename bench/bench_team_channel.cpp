// Cost of securing a team link (the whole key exchange, both sides) and of sealing and opening
// one team message of the longest kind, so that neither ever holds up the main thread.

#include "team/TeamChannel.h"
#include "team/TeamCodes.h"
#include "team/TeamFrameReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

const QString kPassword = QStringLiteral("marzipo");

// Hands each side's frames to the other until neither writes more; true when both are secured.
bool secure(TeamChannel& connector, TeamChannel& acceptor) {
    TeamFrameReader toAcceptor;
    TeamFrameReader toConnector;
    QList<QByteArray> pending{connector.Offer()};
    bool acceptorsTurn = true;
    while (!pending.isEmpty()) {
        QList<QByteArray> answers;
        for (const QByteArray& frame : pending) {
            TeamFrameReader& reader = acceptorsTurn ? toAcceptor : toConnector;
            TeamChannel& channel = acceptorsTurn ? acceptor : connector;
            for (const QByteArray& message : reader.Feed(frame))
                answers += channel.Receive(message).frames;
        }
        pending = answers;
        acceptorsTurn = !acceptorsTurn;
    }
    return connector.IsSecured() && acceptor.IsSecured();
}

void KeyExchange(benchmark::State& state) {
    for (auto _ : state) {
        TeamChannel connector(TeamChannel::Role::Connector, kPassword, QStringLiteral("amy"));
        TeamChannel acceptor(TeamChannel::Role::Acceptor, kPassword, QStringLiteral("bob"));
        if (!secure(connector, acceptor))
            std::abort();
    }
    state.SetLabel("both sides, from offer to confirmation");
}
BENCHMARK(KeyExchange)->Unit(benchmark::kMicrosecond);

void SealAndOpen(benchmark::State& state) {
    TeamChannel connector(TeamChannel::Role::Connector, kPassword, QStringLiteral("amy"));
    TeamChannel acceptor(TeamChannel::Role::Acceptor, kPassword, QStringLiteral("bob"));
    if (!secure(connector, acceptor))
        std::abort();
    const QByteArray message = char(team::TC_TEXT) + QByteArray(team::kMaxMessage - 2, 'x');
    for (auto _ : state) {
        QByteArray frame = connector.Wrap(message);
        frame.chop(1);
        if (acceptor.Receive(frame).messages.size() != 1)
            std::abort();
    }
    state.SetLabel("one 511-byte team message");
}
BENCHMARK(SealAndOpen)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
