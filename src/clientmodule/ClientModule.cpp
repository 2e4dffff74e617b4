// The entry of the client module: the program's client and its sign-in, built for the program's
// executable (see ProgramClient.h).

#include "clientmodule/ProgramClient.h"
#include "clientmodule/ProgramSignIn.h"
#include "conversations/ConversationWindows.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/WindowPlaces.h"
#include "xmpp/XmppClient.h"

namespace {

class ProgramXmppClient : public clientmodule::ProgramClient
{
public:
    ProgramXmppClient(ui::MessageBoxes &boxes, ui::FailureReporter &reporter)
        : m_signIn(m_client)
    {
        m_client.setQuestions(boxes);
        m_client.conversationWindows().setPlaces(&m_places);
        // What went wrong without a command of the user's failing: one box, however often.
        const auto tell = [&reporter](const QString &reason) { reporter.report(reason); };
        QObject::connect(&m_client, &xmpp::XmppClient::problem, tell);
        QObject::connect(&m_client, &xmpp::XmppClient::historyFailed, tell);
    }

    messenger::Client &client() override { return m_client; }
    void start() override { m_signIn.start(); }

private:
    // Before the client, whose windows keep their places in it until they go.
    ui::WindowPlaces m_places;
    xmpp::XmppClient m_client;
    clientmodule::ProgramSignIn m_signIn;
};

} // namespace

extern "C" Q_DECL_EXPORT clientmodule::ProgramClient *vantryMakeProgramClient(
    ui::MessageBoxes &boxes, ui::FailureReporter &reporter)
{
    return new ProgramXmppClient(boxes, reporter);
}
