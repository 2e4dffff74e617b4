#include "app/Startup.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"

#include <QApplication>

#include <memory>
#include <optional>

#ifdef VANTRY_WITH_XMPP
#include "app/MainWnd.h"
#include "client/ProgramSignIn.h"
#include "client/SingleInstance.h"
#include "client/XmppClient.h"
#else
#include "messenger/Client.h"
#include "messenger/Failure.h"

namespace {

// A build without a messenger client: every call fails, so the windows show that nobody is
// signed in.
class NoClient : public messenger::Client
{
public:
    using messenger::Client::Client;

    QString localFriendlyName() override { fail(); }
    int localState() override { fail(); }
    void setLocalState(int) override { fail(); }
    void signOut() override { fail(); }
    std::unique_ptr<messenger::ImSession> openImSession(const QString &) override { fail(); }
    std::unique_ptr<messenger::Service> service(int) override { fail(); }
    void autoSignin() override { fail(); }
    std::unique_ptr<messenger::ContactList> contacts() override { fail(); }
    int userState(const QString &) override { fail(); }
    QString userFriendlyName(const QString &) override { fail(); }
    void addContact(const QString &) override { fail(); }
    void removeContact(const QString &) override { fail(); }
    std::unique_ptr<messenger::ConversationWindow> openInstantMessage(const QString &) override
    {
        fail();
    }
    void sendFile(const QString &, const QString &) override { fail(); }

private:
    [[noreturn]] static void fail()
    {
        throw messenger::Failure(QStringLiteral("This build has no messenger client."));
    }
};

} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    app::setApplicationIdentity();
    QApplication::setWindowIcon(ui::windowIcon());
#ifdef VANTRY_WITH_XMPP
    // A second copy for the same account on this desktop brings the first one forward instead
    // of signing in twice.
    client::SingleInstance instance(client::SingleInstance::programKey());
    if (instance.handedOver())
        return 0;
#endif

#ifdef VANTRY_WITH_XMPP
    using ProgramClient = client::XmppClient;
#else
    using ProgramClient = NoClient;
#endif
    ui::QtMessageBoxes boxes;
    ui::QtFailureReporter reporter;
    // Built once the splash is on the screen; they outlive the windows built on them.
    std::unique_ptr<ProgramClient> client;
#ifdef VANTRY_WITH_XMPP
    std::unique_ptr<client::ProgramSignIn> signIn;
#endif
    std::optional<ui::AppContext> context;

    app::Startup startup([&]() -> ui::AppContext & {
        client = std::make_unique<ProgramClient>();
#ifdef VANTRY_WITH_XMPP
        signIn = std::make_unique<client::ProgramSignIn>(*client);
        client->setQuestions(boxes);
        // What went wrong without a command of the user's failing: one box, however often.
        const auto tell = [&reporter](const QString &reason) { reporter.report(reason); };
        QObject::connect(client.get(), &client::XmppClient::problem, tell);
        QObject::connect(client.get(), &client::XmppClient::historyFailed, tell);
#endif
        context.emplace(ui::AppContext { *client, boxes, reporter });
        return *context;
    });
#ifdef VANTRY_WITH_XMPP
    QObject::connect(&instance, &client::SingleInstance::raiseRequested, [&startup] {
        if (app::MainWnd *window = startup.mainWindow())
            window->bringToFront();
    });
    startup.start([&signIn] { signIn->start(); });
#else
    startup.start();
#endif
    return application.exec();
}
