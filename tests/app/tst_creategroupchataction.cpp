// Whether Actions > Create a Group Chat... can be chosen, and what its tooltip says: only while
// signed in to a server with a group chat service, and it follows the client as that changes.

#include "ScriptedClient.h"

#include "app/CreateGroupChatAction.h"
#include "messenger/StateCode.h"

#include <QAction>
#include <QTest>

using app::CreateGroupChatAction;

class CreateGroupChatActionTest : public QObject
{
    Q_OBJECT

private slots:
    void enabledOnlySignedInWithAService_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("tip");
        const QString service = QStringLiteral("conference.example.org");
        QTest::newRow("signed in, a service")
            << messenger::StateCode::Online << service << true << CreateGroupChatAction::readyTip();
        QTest::newRow("busy, a service")
            << messenger::StateCode::Busy << service << true << CreateGroupChatAction::readyTip();
        QTest::newRow("signed in, no service") << messenger::StateCode::Online << QString() << false
                                               << CreateGroupChatAction::noServiceTip();
        QTest::newRow("signed out") << messenger::StateCode::NotSignedIn << service << false
                                    << CreateGroupChatAction::notSignedInTip();
    }
    void enabledOnlySignedInWithAService()
    {
        QFETCH(int, state);
        QFETCH(QString, service);
        QFETCH(bool, enabled);
        QFETCH(QString, tip);
        ScriptedClient client;
        client.setLocal(QStringLiteral("Ann"), messenger::StateCode::NotSignedIn);
        QAction action(QStringLiteral("Create a Group Chat..."));
        new CreateGroupChatAction(client, action);
        QVERIFY(!action.isEnabled());
        // The service is found after the sign-in: either order ends the same.
        client.raiseLocalStateChange(state);
        client.setGroupChatService(service);
        emit client.groupChatServiceChanged();
        QCOMPARE(action.isEnabled(), enabled);
        QCOMPARE(action.toolTip(), tip);
        // Signing out disables it again.
        client.raiseLocalStateChange(messenger::StateCode::NotSignedIn);
        QVERIFY(!action.isEnabled());
        QCOMPARE(action.toolTip(), CreateGroupChatAction::notSignedInTip());
    }
};

QTEST_MAIN(CreateGroupChatActionTest)
#include "tst_creategroupchataction.moc"
