#include "team/TeamStatusShare.h"
#include "platform/TickCount.h"
#include "team/TeamCodes.h"

#include "RecordingTeamHost.h"

#include <QSignalSpy>
#include <QTest>

using namespace team;

namespace {

TeamStatus health(int value) {
    TeamStatus status;
    status.inGame = true;
    status.server = QStringLiteral("10.0.0.5:27910");
    status.map = QStringLiteral("q2dm1");
    status.alive = value > 0;
    status.health = value;
    return status;
}

// The states a link was sent, read back.
QList<TeamStatus> statesSent(const RecordingLink& link) {
    QList<TeamStatus> states;
    for (const QByteArray& message : link.sent) {
        if (quint8(message[0]) == TC_STATE)
            states.append(*DecodeTeamStatus(message.sliced(1)));
    }
    return states;
}

} // namespace

class TeamStatusShareTest : public QObject {
    Q_OBJECT

  private slots:
    // Only teammates whose copies announced states get them; a newly announced one gets the
    // current state at once.
    void onlyToThoseWhoAnnounced() {
        TeamFixture f;
        RecordingLink& sharing = f.host.addLink(QStringLiteral("amy"));
        sharing.m_bSharesStatus = true;
        RecordingLink& windows = f.host.addLink(QStringLiteral("bob"));
        RecordingLink& stranger = f.host.addLink();
        stranger.m_bSharesStatus = true;
        TeamStatusShare share(f.host);
        share.SetOwn(health(100));
        QCOMPARE(statesSent(sharing), QList<TeamStatus>{health(100)});
        QVERIFY(windows.sent.isEmpty());
        QVERIFY(stranger.sent.isEmpty());

        RecordingLink& late = f.host.addLink(QStringLiteral("cid"));
        late.m_bSharesStatus = true;
        share.LinkAnnounced(late);
        QCOMPARE(statesSent(late), QList<TeamStatus>{health(100)});
    }

    // Changes in a burst go out at most twice a second, the newest last; nothing unchanged is
    // sent again within the refresh time.
    void burstIsThrottled() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        amy.m_bSharesStatus = true;
        TeamStatusShare share(f.host);
        const quint32 start = TickCount();
        for (int value = 100; value > 80; --value)
            share.SetOwn(health(value));
        QCOMPARE(statesSent(amy), QList<TeamStatus>{health(100)});
        QTRY_COMPARE_WITH_TIMEOUT(statesSent(amy).size(), 2, 2000);
        QVERIFY(TickCount() - start >= TeamStatusShare::kMinIntervalMs);
        QCOMPARE(statesSent(amy).last(), health(81));
        QTest::qWait(1200);
        QCOMPARE(statesSent(amy).size(), 2);
    }

    // Rows for every identified teammate: a Windows copy's without a state, and an in-game
    // state that has not come again for a while as stale.
    void rows() {
        TeamFixture f;
        RecordingLink& amy = f.host.addLink(QStringLiteral("amy"));
        amy.m_status = health(90);
        amy.m_statusTick = TickCount();
        RecordingLink& bob = f.host.addLink(QStringLiteral("bob"));
        bob.m_status = health(50);
        bob.m_statusTick = TickCount() - TeamStatusShare::kStaleMs - 1;
        RecordingLink& cid = f.host.addLink(QStringLiteral("cid"));
        cid.m_status = TeamStatus{};
        cid.m_statusTick = TickCount() - TeamStatusShare::kStaleMs - 1;
        f.host.addLink(QStringLiteral("dan"));
        f.host.addLink();
        TeamStatusShare share(f.host);
        const QList<TeammateStatus> expected{{QStringLiteral("amy"), health(90), false},
                                             {QStringLiteral("bob"), health(50), true},
                                             {QStringLiteral("cid"), TeamStatus{}, false},
                                             {QStringLiteral("dan"), std::nullopt, false}};
        QCOMPARE(share.Teammates(), expected);
    }
};

QTEST_GUILESS_MAIN(TeamStatusShareTest)
#include "TeamStatusShareTest.moc"
