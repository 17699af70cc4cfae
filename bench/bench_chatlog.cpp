// Cost of showing one team line while the chat log already holds a long evening's lines.

#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "app/TeamProxyCore.h"
#include "irc/CChatLogEdit.h"

#include <QApplication>
#include <QHostAddress>

#include <benchmark/benchmark.h>

namespace {

CTeamProxyDlg* window() {
    // The dialog and its core are built on the first call only and kept for the whole process, so
    // every run of the benchmark reuses one window; the nick is set before the dialog is
    // constructed.
    static CTeamProxyDlg* dlg = [] {
        theApp().m_strNick = QStringLiteral("bench");
        auto* core = new TeamProxyCore(QString(), QHostAddress(QStringLiteral("127.0.0.63")));
        auto* d = new CTeamProxyDlg(*core);
        d->show();
        return d;
    }();
    return dlg;
}

void ShowTeamText(benchmark::State& state) {
    CTeamProxyDlg* dlg = window();
    const int lines = int(state.range(0));
    dlg->m_chatLog->clear();
    for (int i = 0; i < lines; ++i)
        dlg->core().ShowTeamTextQuietly(
            QStringLiteral("-amy- line %1 of an evening's team chat").arg(i));
    // Handles events queued while filling the log, so the timed loop does not pay for them.
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : state)
        dlg->core().ShowTeamTextQuietly(QStringLiteral("-amy- one more line %1").arg(n++));
    state.SetLabel(QStringLiteral("%1 lines in the log").arg(lines).toStdString());
}
// Compares an empty log with one already holding 100000 lines.
BENCHMARK(ShowTeamText)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, so the window can show without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
