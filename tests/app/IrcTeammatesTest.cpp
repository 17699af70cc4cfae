// Teammates reached through the IRC relay in the main window's Team list, under the offscreen
// platform: the IRC script is played by hand over the program's real IPC service (its pokes to
// "vx") and by a service "mIRC" of the test's own (the command lines the program sends it).

#include "WindowTestSupport.h"
#include "app/CTeamProxyApp.h"
#include "app/SettingsStore.h"
#include "platform/DdeConversation.h"
#include "platform/DdeServer.h"
#include "platform/Win1252.h"
#include "team/CTeamListBox.h"
#include "team/TeamCodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace team;

class IrcTeammatesTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_work;
    std::unique_ptr<CoreWindow> m_window;
    DdeConversation m_script;

    CTeamProxyDlg& open(const QString& bindAddress) {
        windowTestSettings();
        CTeamProxyDlg& dlg = openWindow(m_window, bindAddress);
        if (!m_script.connect("vx", "teamcmd"))
            qFatal("the program's IPC service is missing");
        return dlg;
    }

    // One team message as the IRC script delivers it.
    void teamcmd(quint8 code, const QByteArray& payload) {
        QVERIFY(m_script.poke("foo", char(code) + payload + '\0'));
    }

    static QStringList entries(std::initializer_list<const char*> linked,
                               std::initializer_list<const char*> viaIrc) {
        QStringList all;
        for (const char* nick : linked)
            all << QString::fromLatin1(nick);
        for (const char* nick : viaIrc)
            all << TeamProxyCore::IrcTeamEntry(QString::fromLatin1(nick));
        return all;
    }

  private slots:
    void initTestCase() {
        useRuntimeFolder(m_runtime.path());
        QDir::setCurrent(m_work.path());
    }

    void cleanup() {
        m_script.disconnect();
        m_window.reset();
    }

    void listedWhileOnTheTeamByTheNickTheyGo() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.64.1"));
        teamcmd(TC_HELLO, "ircjoe");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob"}, {"ircjoe"}));
        // The identity names the nick the teammate goes by in the game.
        teamcmd(TC_IDENTITY, "ircjoe Joe,10.0.0.9:2791");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob"}, {"Joe"}));
        teamcmd(TC_HELLO, "ircann");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob"}, {"Joe", "ircann"}));
        // A linked teammate keeps its entry as it was, above those on IRC.
        Teammate mate(QStringLiteral("127.0.64.1"), QStringLiteral("127.0.64.200"));
        linkTeammate(mate, dlg, "amy");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob", "amy"}, {"Joe", "ircann"}));
        teamcmd(TC_QUIT, "ircjoe");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob", "amy"}, {"ircann"}));
        teamcmd(TC_DROP, "ircann");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob", "amy"}, {}));
        QVERIFY(chatLog(dlg).contains(QStringLiteral("(ircjoe has quit team)")));
        QVERIFY(chatLog(dlg).contains(QStringLiteral("(You were kicked by ircann)")));
    }

    // A teammate reached both ways is one teammate: listed once, by its link.
    void linkedTeammateOnIrcIsListedOnce() {
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.64.2"));
        Teammate mate(QStringLiteral("127.0.64.2"), QStringLiteral("127.0.64.200"));
        linkTeammate(mate, dlg, "amy");
        teamcmd(TC_HELLO, "ircamy");
        teamcmd(TC_IDENTITY, "ircamy amy,127.0.4.200:2791");
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("(ircamy joined team)")));
        QTest::qWait(100);
        QCOMPARE(dlg.m_teamList->Entries(), entries({"bob", "amy"}, {}));
        // When the link goes, IRC still reaches the teammate, and the list says so.
        mate.close();
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob"}, {"amy"}));
    }

    void aTeammatesNewNickIsTold_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("then");
        QTest::addColumn<QString>("told");
        QTest::newRow("new nick") << QByteArray("Joe,10.0.0.9:2791")
                                  << QByteArray("Joseph,10.0.0.9:2791")
                                  << QStringLiteral("(Joe changed nick to Joseph)");
        QTest::newRow("nick with a comma")
            << QByteArray("a,b,10.0.0.9:2791") << QByteArray("a,c,10.0.0.9:2791")
            << QStringLiteral("(a,b changed nick to a,c)");
        QTest::newRow("same nick, another address")
            << QByteArray("Joe,10.0.0.9:2791") << QByteArray("Joe,10.0.0.7:2791") << QString();
        QTest::newRow("the same identity again")
            << QByteArray("Joe,10.0.0.9:2791") << QByteArray("Joe,10.0.0.9:2791") << QString();
    }
    void aTeammatesNewNickIsTold() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, then);
        QFETCH(QString, told);
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.64.3"));
        teamcmd(TC_HELLO, "ircjoe");
        teamcmd(TC_IDENTITY, "ircjoe " + first);
        QTRY_VERIFY(dlg.m_teamList->Entries().size() == 2);
        const QString before = chatLog(dlg);
        teamcmd(TC_IDENTITY, "ircjoe " + then);
        // A poke after it: once it is served, the identity was too.
        teamcmd(TC_TEXT, "-x- marker");
        QTRY_VERIFY(chatLog(dlg).contains(QStringLiteral("-x- marker")));
        const QString added = chatLog(dlg).mid(before.size());
        QCOMPARE(added.contains(QStringLiteral("changed nick")), !told.isEmpty());
        if (!told.isEmpty())
            QVERIFY(added.contains(told));
        const QByteArray nick = then.left(then.lastIndexOf(','));
        QCOMPARE(dlg.m_teamList->Entries().at(1), TeamProxyCore::IrcTeamEntry(nick));
    }

    // The player's own new nick goes to every teammate on IRC as an identity, which their
    // copies show as above.
    void ownNewNickReachesTheIrcTeammates() {
        QList<QByteArray> lines;
        DdeServer mirc([&lines](const DdeServer::Transaction& t) {
            DdeServer::Reply reply;
            reply.ok = true;
            if (t.type == DdeServer::TransactionType::Poke)
                lines << DdeFrame::text(t.data);
            return reply;
        });
        QVERIFY(mirc.registerService("mIRC"));
        CTeamProxyDlg& dlg = open(QStringLiteral("127.0.64.4"));
        teamcmd(TC_HELLO, "ircjoe");
        QTRY_COMPARE(dlg.m_teamList->Entries(), entries({"bob"}, {"ircjoe"}));
        lines.clear();
        m_window->core.SetNickText(QStringLiteral("bobby"));
        QCOMPARE(m_window->core.ApplyNick(), TeamProxyCore::NickChange::Changed);
        const QByteArray identity =
            "/vx.teamcmd ircjoe " + QByteArray(1, char(TC_IDENTITY)) + "bobby,127.0.64.4:2791";
        QTRY_VERIFY(lines.contains(identity));
        QCOMPARE(dlg.m_teamList->Entries(), entries({"bobby"}, {"ircjoe"}));
    }
};

QTEST_MAIN(IrcTeammatesTest)
#include "IrcTeammatesTest.moc"
