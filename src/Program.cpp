#include "Program.h"

#include "app/Startup.h"
#include "clientmodule/ProgramClient.h"
#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "ui/AppContext.h"
#include "ui/FailureReporter.h"
#include "ui/MessageBoxes.h"
#include "ui/Pictures.h"
#include "ui/WindowPlaces.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <memory>
#include <optional>

#ifdef VANTRY_WITH_XMPP
#include "app/MainWindow.h"
#include "signin/SingleInstance.h"

#include <QLibrary>
#endif

namespace {

// A client that cannot be used: every call fails with the reason, so the windows show that
// nobody is signed in.
class NoClient : public messenger::Client
{
public:
    explicit NoClient(const QString &reason)
        : m_reason(reason)
    { }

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
    [[noreturn]] void fail() const { throw messenger::Failure(m_reason); }

    QString m_reason;
};

class NoProgramClient : public clientmodule::ProgramClient
{
public:
    explicit NoProgramClient(const QString &reason)
        : m_client(reason)
    { }
    messenger::Client &client() override { return m_client; }
    void start() override { }

private:
    NoClient m_client;
};

#ifdef VANTRY_WITH_XMPP
QString clientModulePath(const ProgramOptions &options)
{
    if (!options.clientModule.isEmpty())
        return options.clientModule;
    const QString name = QStringLiteral(VANTRY_CLIENT_MODULE_NAME);
    const QDir here(QCoreApplication::applicationDirPath());
    // In the build the module lies next to the program; installed, in the program's own
    // folder among the libraries.
    if (QFileInfo::exists(here.filePath(name)))
        return here.filePath(name);
    return QDir::cleanPath(
        here.filePath(QStringLiteral(VANTRY_CLIENT_MODULE_DIR) + QLatin1Char('/') + name));
}
#endif

std::unique_ptr<clientmodule::ProgramClient> makeProgramClient(
    const ProgramOptions &options, ui::MessageBoxes &boxes, ui::FailureReporter &reporter)
{
#ifdef VANTRY_WITH_XMPP
    // Never unloaded: the client's objects live until the program ends.
    QLibrary module(clientModulePath(options));
    const auto make = reinterpret_cast<clientmodule::MakeProgramClient>(
        module.resolve(clientmodule::ClientModuleEntry));
    if (make)
        return std::unique_ptr<clientmodule::ProgramClient>(make(boxes, reporter));
    const QString reason = QCoreApplication::translate(
        "Program", "The messenger client could not be loaded (%1); nobody can sign in.")
                               .arg(module.errorString());
    reporter.report(reason);
    return std::make_unique<NoProgramClient>(reason);
#else
    Q_UNUSED(options);
    Q_UNUSED(boxes);
    Q_UNUSED(reporter);
    return std::make_unique<NoProgramClient>(
        QCoreApplication::translate("Program", "This build has no messenger client."));
#endif
}

} // namespace

int runProgram(int &argc, char *argv[], const ProgramOptions &options)
{
    QApplication application(argc, argv);
    app::setApplicationIdentity();
#ifdef VANTRY_WITH_XMPP
    // A second copy for the same account on this desktop brings the first one forward instead
    // of signing in twice.
    signin::SingleInstance instance(
        signin::SingleInstance::programKey(), signin::SingleInstance::Listening::WhenTold);
    if (instance.handedOver())
        return 0;
#endif

    ui::QtMessageBoxes boxes;
    ui::QtFailureReporter reporter;
    // Built once the splash is on the screen; they outlive the windows built on them.
    std::unique_ptr<clientmodule::ProgramClient> client;
    std::optional<ui::AppContext> context;
    ui::WindowPlaces places;

    app::Startup startup([&]() -> ui::AppContext & {
        // Set as soon as the splash is painted, not before: the desktop asks for the icon at
        // several sizes, each drawn from its picture, when it is set on a window.
        QApplication::setWindowIcon(ui::windowIcon());
#ifdef VANTRY_WITH_XMPP
        instance.listen();
#endif
        client = makeProgramClient(options, boxes, reporter);
        context.emplace(ui::AppContext { client->client(), boxes, reporter, &places });
        return *context;
    });
#ifdef VANTRY_WITH_XMPP
    QObject::connect(&instance, &signin::SingleInstance::raiseRequested, [&startup] {
        if (app::MainWindow *window = startup.mainWindow())
            window->bringToFront();
    });
#endif
    startup.start([&client] { client->start(); });
    if (options.started)
        options.started(startup);
    return application.exec();
}
