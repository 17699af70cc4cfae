#include "team/TeamCodes.h"
#include "team/TeamDispatch.h"
#include "team/TeamMessage.h"
#include "team/TeamStatus.h"

#include "TeamStatusSamples.h"

#include "RecordingTeamHost.h"

#include <QTest>

using namespace team;

namespace {

QByteArray message(quint8 code, const QByteArray& payload) {
    return char(code) + payload;
}

void dispatch(TeamFixture& f, TeamLink& link, const QByteArray& bytes) {
    const TeamMessage m = ReadTeamMessage(bytes);
    DispatchTeamMessage(f.ctx, link, m.code, m.payload);
}

} // namespace

// What copies of this program tell each other beyond the messages every copy knows.
class TeamFeaturesTest : public QObject {
    Q_OBJECT

  private slots:
    // A copy of this program (its messages end with a zero byte) is told what this copy speaks
    // right after its first hello passes; a Windows copy never is: it would drop the link.
    void featuresOnlyToOwnCopies_data() {
        QTest::addColumn<bool>("ourCopy");
        QTest::newRow("copy of this program") << true;
        QTest::newRow("Windows copy") << false;
    }
    void featuresOnlyToOwnCopies() {
        QFETCH(bool, ourCopy);
        TeamFixture f;
        RecordingLink& link = f.host.addLink();
        link.m_bOurCopy = ourCopy;
        dispatch(f, link, message(TC_HELLO, "amy,marzipo,10.0.0.2:2791"));
        QVERIFY(link.IsIdentified());
        QList<quint8> codes;
        for (const QByteArray& sent : link.sent)
            codes.append(quint8(sent[0]));
        QCOMPARE(codes.contains(TC_FEATURES), ourCopy);
        QCOMPARE(codes.first(), TC_HELLO);
    }

    void featuresAndStateReceived() {
        TeamFixture f;
        RecordingLink& link = f.host.addLink(QStringLiteral("amy"));
        dispatch(f, link, message(TC_FEATURES, "utf8 state later"));
        QVERIFY(link.m_bSharesStatus);
        QCOMPARE(f.host.announced, QList<TeamLink*>{&link});

        const TeamStatus rail = playing(85, 50, "Railgun", QStringLiteral("верх"));
        dispatch(f, link, message(TC_STATE, EncodeTeamStatus(rail)));
        QCOMPARE(link.m_status, std::optional(rail));
        QCOMPARE(f.host.statusChanged.size(), 1);
        // The same state again refreshes it without telling a change.
        dispatch(f, link, message(TC_STATE, EncodeTeamStatus(rail)));
        QCOMPARE(f.host.statusChanged.size(), 1);
        // One that cannot be read is ignored: the link and the last state stay.
        dispatch(f, link, message(TC_STATE, "1\tin"));
        QVERIFY(f.host.IsLinked(&link));
        QCOMPARE(link.m_status, std::optional(rail));
        QVERIFY(f.host.shown.isEmpty());
    }

    // Before its hello passes, a link's state and features are not taken.
    void nothingFromStrangers() {
        TeamFixture f;
        RecordingLink& link = f.host.addLink();
        dispatch(f, link, message(TC_FEATURES, "state"));
        dispatch(f, link, message(TC_STATE, EncodeTeamStatus(playing(85, 50, "Railgun", ""))));
        QVERIFY(!link.m_bSharesStatus);
        QVERIFY(!link.m_status);
        QVERIFY(f.host.announced.isEmpty());
    }

    // Once each side announced it, text goes in UTF-8 between two copies; a Windows copy's link
    // keeps Windows-1252, and hellos keep it everywhere.
    void textInAnyAlphabet() {
        TeamFixture f;
        RecordingLink& copy = f.host.addLink();
        copy.m_bOurCopy = true;
        dispatch(f, copy, message(TC_HELLO, "amy,marzipo,10.0.0.2:2791"));
        RecordingLink& windows = f.host.addLink();
        dispatch(f, windows, message(TC_HELLO, "bob,marzipo,10.0.0.3:2791"));
        copy.sent.clear();
        windows.sent.clear();
        f.host.shown.clear();

        const QString line = QStringLiteral("-Nick- Привет, 日本語, café");
        SendTeamCommand(f.ctx, TC_TEXT, line);
        QCOMPARE(copy.sent, QList<QByteArray>{message(TC_TEXT, line.toUtf8())});
        QCOMPARE(windows.sent, QList<QByteArray>{message(TC_TEXT, "-Nick- ??????, ???, caf\xe9")});

        // The peer's text is read as UTF-8 from its announcement on, its hellos never.
        dispatch(f, copy, message(TC_TEXT, "-amy- caf\xe9"));
        dispatch(f, copy, message(TC_FEATURES, "state utf8"));
        dispatch(f, copy, message(TC_TEXT, QStringLiteral("-amy- Ответ").toUtf8()));
        dispatch(f, copy, message(TC_HELLO, "am\xe9lie"));
        QCOMPARE(f.host.shown.at(0).line, QStringLiteral("-amy- café"));
        QCOMPARE(f.host.shown.at(1).line, QStringLiteral("-amy- Ответ"));
        QCOMPARE(copy.m_strPeerNick, QStringLiteral("amélie"));
    }

    // A long UTF-8 line is cut at a character boundary, so the other side reads no broken one.
    void longUtf8LineIsCutWhole() {
        const QString line = QString(600, QChar(0x65E5));
        const QByteArray formed = FormTeamMessageUtf8(TC_TEXT, line);
        QVERIFY(formed.size() <= kMaxMessage - 1);
        QCOMPARE(QString::fromUtf8(formed.sliced(1)), line.left((formed.size() - 1) / 3));
        QCOMPARE((formed.size() - 1) % 3, 0);
    }
};

QTEST_GUILESS_MAIN(TeamFeaturesTest)
#include "TeamFeaturesTest.moc"
