/*
 * Checks what a screen reader is told about the program's windows, by asking Qt's accessibility
 * interfaces and not the widgets' own properties. One data-driven test builds each window on a
 * scripted client and passes it to checkNames, which walks its widgets; the other tests compare
 * exact wording for the board, the contact lists, the state label and the pictures. Contact and
 * state tests set the client's data first and then raise the change, so that the window has
 * something new to read.
 */
#include "Controls.h"
#include "ScriptedBoxes.h"
#include "ScriptedClient.h"

#include "app/AboutDialog.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "blackboard/BoardWindow.h"
#include "blackboard/DrawingArea.h"
#include "chat/ChatGroupWindow.h"
#include "conversations/ConversationWindow.h"
#include "messenger/StateCode.h"
#include "signin/SignInDialog.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

using namespace messenger;

namespace {

// What assistive technology reads of a widget: the same interface AT-SPI is given.
QString accessibleText(QWidget *widget, QAccessible::Text which)
{
    // The interface belongs to Qt's cache and must not be deleted here. A widget without one
    // yields an empty text, so it fails the checks in the same way as a widget without a name.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QString();
}

// True for the inner pieces of a compound control, such as the line edit in a spin box or the
// viewport of a list, which the control speaks for. The walk starts at the parent, so the list
// itself is still checked, and it ends at the window. Widgets placed inside a QScrollArea count as
// pieces too, and checkNames passes over them.
bool isPartOfAnother(const QWidget *widget)
{
    for (const QWidget *up = widget->parentWidget(); up && !up->isWindow();
         up = up->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox *>(up) || qobject_cast<const QComboBox *>(up)
            || qobject_cast<const QAbstractScrollArea *>(up))
            return true;
    }
    return false;
}

bool isEditor(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QTextEdit *>(widget);
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private:
    // Every control a user reaches, every list and every picture of `window` has a name; lists,
    // editors and pictures have a description or a name that says what they are.
    static void checkNames(QWidget &window)
    {
        // The QVERIFY2 macros return from this helper alone and not from the test that calls it,
        // so a caller should have nothing after it that relies on success. The first widget that
        // fails ends the walk.
        const auto widgets = window.findChildren<QWidget *>();
        int checked = 0;
        for (QWidget *widget : widgets) {
            // isVisibleTo leaves out what would stay hidden with the window shown, such as
            // controls on a tab page that is not in front.
            if (!widget->isVisibleTo(&window) || isPartOfAnother(widget))
                continue;
            const auto *label = qobject_cast<QLabel *>(widget);
            const bool picture = label && label->pixmap(Qt::ReturnByValue).isNull() == false;
            const bool list = qobject_cast<QAbstractItemView *>(widget) != nullptr;
            const bool text = label && !label->text().isEmpty();
            // Widgets that take no focus are mostly layout, but a picture, a list or a label with
            // text still has something to say: a bare frame is skipped, while a text label is
            // checked although it cannot be focused.
            if (widget->focusPolicy() == Qt::NoFocus && !picture && !list && !text)
                continue;
            const QString what = QStringLiteral("%1 %2 in %3")
                                     .arg(QLatin1String(widget->metaObject()->className()),
                                         widget->objectName(), window.windowTitle());
            QVERIFY2(!accessibleText(widget, QAccessible::Name).trimmed().isEmpty(),
                qPrintable(what + QStringLiteral(" has no accessible name")));
            if (list || isEditor(widget))
                QVERIFY2(!accessibleText(widget, QAccessible::Description).trimmed().isEmpty(),
                    qPrintable(what + QStringLiteral(" has no accessible description")));
            ++checked;
        }
        // Without this, a window in which the filters above leave nothing would pass with no check
        // made.
        QVERIFY2(checked > 0, qPrintable(window.windowTitle()));
    }

private slots:
    // Each value picks a branch in the test below. A value with no branch of its own ends up in
    // the last one, the sign-in dialog, so a new row needs a new branch or it tests the wrong
    // window.
    void everyWindowNamesItsControls_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("main window") << "main";
        QTest::newRow("chat group") << "chat";
        QTest::newRow("options") << "options";
        QTest::newRow("about") << "about";
        QTest::newRow("conversation") << "conversation";
        QTest::newRow("sign-in") << "signin";
        QTest::newRow("board") << "board";
    }

    void everyWindowNamesItsControls()
    {
        QFETCH(QString, window);
        ScriptedContext s;
        s.client.putContact(
            QStringLiteral("ann@example.org"), QStringLiteral("Ann"), StateCode::Online);
        std::unique_ptr<QWidget> w;
        app::MainWindow lender(s.context);
        if (window == QLatin1String("board"))
            w = std::make_unique<blackboard::BoardWindow>(s.context, lender);
        else if (window == QLatin1String("main"))
            w = std::make_unique<app::MainWindow>(s.context);
        else if (window == QLatin1String("chat"))
            w = std::make_unique<chat::ChatGroupWindow>(s.context);
        else if (window == QLatin1String("options"))
            w = std::make_unique<app::OptionsDialog>(s.context);
        else if (window == QLatin1String("about"))
            w = std::make_unique<app::AboutDialog>();
        else if (window == QLatin1String("conversation"))
            w = std::make_unique<conversations::ConversationWindow>(
                QStringLiteral("ann@example.org"));
        else
            w = std::make_unique<signin::SignInDialog>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        checkNames(*w);
    }

    void theBoardsToolsAndDrawingAreaSayWhatTheyAre()
    {
        ScriptedContext s;
        app::MainWindow lender(s.context);
        blackboard::BoardWindow board(s.context, lender);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        // Pairs of object name and spoken name. They differ where the object name would mean
        // little when read aloud: `Fh` has to be heard as "Free Hand".
        const QList<QPair<const char *, QString>> names {
            { "Pointer", QStringLiteral("Pointer") },
            { "Line1", QStringLiteral("Line") },
            { "Circle1", QStringLiteral("Circle") },
            { "Rect", QStringLiteral("Rectangle") },
            { "Fh", QStringLiteral("Free Hand") },
            { "Erase", QStringLiteral("Erase All") },
            { "Undo", QStringLiteral("Undo") },
            { "Colors", QStringLiteral("Colors") },
            { "Exit", QStringLiteral("Exit") },
        };
        for (const auto &name : names)
            QCOMPARE(accessibleText(control<QWidget>(board, name.first), QAccessible::Name),
                name.second);
        // The description has to carry the warning, since the name alone, "Erase All", does not
        // tell that the step is final.
        QVERIFY(accessibleText(control<QWidget>(board, "Erase"), QAccessible::Description)
                    .contains(QStringLiteral("cannot be undone")));
        QWidget *area = board.drawingArea();
        QCOMPARE(accessibleText(area, QAccessible::Name), QStringLiteral("Drawing area"));
        QVERIFY(!accessibleText(area, QAccessible::Description).isEmpty());
    }

    // The expected text is name, state and status text joined by commas. An empty status text adds
    // no comma at the end, and a line break inside one becomes a space, so the entry is read as
    // one line.
    void aContactEntrySaysNameStateAndStatusText_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("busy, at the dentist") << int(StateCode::Busy) << "At the dentist"
                                              << "Cat, Busy, At the dentist";
        QTest::newRow("away, no text") << int(StateCode::Away) << ""
                                       << "Cat, Away";
        QTest::newRow("offline") << int(StateCode::Offline) << ""
                                 << "Cat, Offline";
        QTest::newRow("a line break in the text")
            << int(StateCode::OnThePhone) << "line one\nline two"
            << "Cat, On The Phone, line one line two";
    }

    void aContactEntrySaysNameStateAndStatusText()
    {
        QFETCH(int, state);
        QFETCH(QString, statusText);
        QFETCH(QString, spoken);
        ScriptedContext s;
        const QString cat = QStringLiteral("cat@example.org");
        s.client.putContact(cat, QStringLiteral("Cat"), state);
        s.client.setStatusText(cat, statusText);
        app::MainWindow w(s.context);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Offline contacts stand in a list of their own, so the row's state decides where Cat is
        // looked for.
        auto *list
            = control<QListWidget>(w, state == StateCode::Offline ? "ListOffline" : "ListOnline");
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
        QVERIFY(face);
        QStringList names;
        QString description;
        // A list's items are the children of its interface (after its header, if any).
        for (int i = 0; i < face->childCount(); ++i) {
            // A child can be null or have another role, such as a header; neither counts as an
            // entry.
            QAccessibleInterface *child = face->child(i);
            if (child && child->role() == QAccessible::ListItem) {
                names << child->text(QAccessible::Name);
                description = child->text(QAccessible::Description);
            }
        }
        // Comparing the whole list also catches a contact that is entered twice or not at all. The
        // description holds the address, which tells apart two contacts with the same name.
        QCOMPARE(names, QStringList { spoken });
        QCOMPARE(description, cat);

        // A state change is heard as well.
        s.client.setContactState(cat, StateCode::BeRightBack);
        s.client.setStatusText(cat, QString());
        // The two calls before this only change what the client holds; this signal is what tells
        // the window to read it again.
        s.client.raiseUserStateChanged(cat, StateCode::BeRightBack);
        auto *online = control<QListWidget>(w, "ListOnline");
        // In the offline row Cat has to move over from the other list; in the others the entry has
        // to be updated in place or replaced, not added a second time.
        QCOMPARE(online->count(), 1);
        QCOMPARE(online->item(0)->data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Cat, Be Right Back"));
    }

    void theStateLabelReadsAsOneLine()
    {
        ScriptedContext s;
        s.client.setLocal(QStringLiteral("Ann"), StateCode::Busy);
        app::MainWindow w(s.context);
        auto *label = control<QLabel>(w, "Label_status");
        // The design breaks the label's text; what is read aloud has no line break in it.
        QVERIFY(label->text().contains(QLatin1String("\r\n")));
        const QString name = accessibleText(label, QAccessible::Name);
        QCOMPARE(name, QStringLiteral("You are signed in as: Ann (Busy)"));
        // From here on the client fails when asked for the user's name, so the label is updated
        // without it. The wording is left open; the check is just that no line break gets into
        // what is read aloud.
        s.client.failOn(QStringLiteral("localFriendlyName"));
        s.client.raiseLocalStateChange(StateCode::NotSignedIn);
        QVERIFY(!accessibleText(label, QAccessible::Name).contains(QLatin1Char('\n')));
    }

    // Runs on a window that is never shown: the names have to be there from construction on.
    void listsAndPicturesAreNamed()
    {
        ScriptedContext s;
        app::MainWindow w(s.context);
        QCOMPARE(accessibleText(control<QListWidget>(w, "ListOnline"), QAccessible::Name),
            QStringLiteral("Online Contacts"));
        QCOMPARE(accessibleText(control<QListWidget>(w, "ListOffline"), QAccessible::Name),
            QStringLiteral("Offline Contacts"));
        QVERIFY(!accessibleText(control<QLabel>(w, "Logo"), QAccessible::Name).isEmpty());
        QVERIFY(!accessibleText(control<QLabel>(w, "Banner"), QAccessible::Name).isEmpty());
    }
};

// Supplies a main that creates the application object and runs the private slots as tests, each
// `_data` slot feeding the test of the same name. The include after it is needed because a
// Q_OBJECT class defined in a .cpp file has its moc output compiled in there.
QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
