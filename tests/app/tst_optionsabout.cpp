/*
 * Drives the Options and About dialogs as a user would and checks what they show, what they send
 * to the client and when they close. Most tests build a scripted context, script the client's name
 * or a failure on it, open the dialog, click or type, then read back the recorded client calls and
 * the reported reasons. The order matters: what loading the name should meet has to be scripted
 * before the dialog is constructed, and what pressing Set should meet afterwards.
 */
#include "app/AboutDialog.h"
#include "app/OptionsDialog.h"

#include "Controls.h"
#include "ScriptedBoxes.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using app::OptionsDialog;

class OptionsAboutTest : public QObject
{
    Q_OBJECT

private:
    // The control's object name is also the text it holds until a name has been loaded, which
    // failedLoadKeepsText1AndTellsOnce relies on.
    static QLineEdit *text1(QWidget &w) { return control<QLineEdit>(w, "Text1"); }
    static QPushButton *set(QWidget &w) { return control<QPushButton>(w, "Command1"); }

private slots:
    void layout()
    {
        // Declared before the dialog, because locals are destroyed in reverse order and the dialog
        // must go before the context it was given.
        ScriptedContext s;
        OptionsDialog w(s.context);
        QCOMPARE(w.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(w.size(), QSize(342, 232));
        QVERIFY(!w.windowIcon().isNull());
        auto *frame = control<QGroupBox>(w, "Frame1");
        QCOMPARE(frame->title(), QStringLiteral("Settings"));
        QCOMPARE(control<QLabel>(w, "Label1")->text(), QStringLiteral("Display Name:"));
        QCOMPARE(set(w)->text(), QStringLiteral("Set"));
        QCOMPARE(control<QLabel>(w, "Label2")->text(),
            QStringLiteral("    More features will be available in future versions of this "
                           "Messenger. Visit https://www.vantry.example for details."));
    }

    void loadShowsTheDisplayName()
    {
        ScriptedContext s;
        // The markup has to come back as typed characters; a field that interpreted it would show
        // a bold Ann instead.
        s.client.setLocal(QStringLiteral("<b>Ann</b>"), messenger::StateCode::Online);
        OptionsDialog w(s.context);
        QCOMPARE(text1(w)->text(), QStringLiteral("<b>Ann</b>"));
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void failedLoadKeepsText1AndTellsOnce()
    {
        ScriptedContext s;
        // Armed before the constructor runs, since the dialog reads the name while it is being
        // built; the test never shows the window.
        s.client.failOn(QStringLiteral("localFriendlyName"), 0, QStringLiteral("not signed in"));
        OptionsDialog w(s.context);
        QCOMPARE(text1(w)->text(), QStringLiteral("Text1"));
        QCOMPARE(s.reporter.reasons, QStringList { QStringLiteral("not signed in") });
    }

    void focusStartsInText1()
    {
        ScriptedContext s;
        OptionsDialog w(s.context);
        w.show();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        w.activateWindow();
#else
        QApplication::setActiveWindow(&w);
#endif
        // QApplication::focusWidget() reports a widget in the active window, so without this wait
        // the next check could see null.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), text1(w));
    }

    void setWritesTheTextUnchanged_data()
    {
        // The rows are names that trimming, an emptiness check or markup handling would change or
        // hold back.
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Ann";
        QTest::newRow("empty") << "";
        QTest::newRow("spaces kept") << "  Ann  ";
        QTest::newRow("markup") << "<i>Ann</i>";
    }

    void setWritesTheTextUnchanged()
    {
        QFETCH(QString, name);
        ScriptedContext s;
        OptionsDialog w(s.context);
        w.show();
        // Drops the calls recorded while the dialog loaded, so the list below holds just what the
        // click caused.
        s.client.clearCalls();
        text1(w)->setText(name);
        QTest::mouseClick(set(w), Qt::LeftButton);
        // The whole list is compared, so an extra call or a swapped order fails too. The spaces
        // row, for example, expects "service(1)" and then "setFriendlyName(  Ann  )".
        QCOMPARE(s.client.calls(),
            QStringList(
                { QStringLiteral("service(1)"), QStringLiteral("setFriendlyName(%1)").arg(name) }));
        QCOMPARE(s.client.serviceFriendlyName(), name);
        QVERIFY(w.isVisible());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void enterDoesNotPressSet()
    {
        ScriptedContext s;
        OptionsDialog w(s.context);
        w.show();
        s.client.clearCalls();
        // In a QDialog push buttons are auto-default, and Return in a line edit would then click
        // one; here the name may be written by a deliberate press of Set alone.
        QTest::keyClick(text1(w), Qt::Key_Return);
        QVERIFY(s.client.callsOf(QStringLiteral("setFriendlyName")).isEmpty());
    }

    void failedSetIsToldOnceAndTheWindowStays_data()
    {
        QTest::addColumn<QString>("failing");
        // The two steps of a write fail in turn: getting the service, and then setting the name on
        // it.
        QTest::newRow("service") << "service";
        QTest::newRow("set name") << "setFriendlyName";
    }

    void failedSetIsToldOnceAndTheWindowStays()
    {
        QFETCH(QString, failing);
        ScriptedContext s;
        OptionsDialog w(s.context);
        w.show();
        text1(w)->setText(QStringLiteral("Bob"));
        // Armed after construction so that loading the name succeeds and the single reported
        // reason comes from the click.
        s.client.failOn(failing, 0, QStringLiteral("refused"));
        QTest::mouseClick(set(w), Qt::LeftButton);
        QCOMPARE(s.reporter.reasons, QStringList { QStringLiteral("refused") });
        QCOMPARE(s.client.serviceFriendlyName(), QString());
        QVERIFY(w.isVisible());
        // What the user typed stays in the field, so it can be sent again without retyping.
        QCOMPARE(text1(w)->text(), QStringLiteral("Bob"));
    }

    void escapeAndCloseEndTheWindow_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Options, Escape") << "options escape";
        QTest::newRow("Options, Close") << "options close";
        QTest::newRow("About, Escape") << "about escape";
    }

    void escapeAndCloseEndTheWindow()
    {
        QFETCH(QString, how);
        ScriptedContext s;
        // Held as the common base because the row decides which dialog is built; QWidget's virtual
        // destructor makes deleting through it correct.
        std::unique_ptr<QWidget> w;
        if (how.startsWith(QLatin1String("options")))
            w = std::make_unique<OptionsDialog>(s.context);
        else
            w = std::make_unique<app::AboutDialog>();
        w->show();
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        w->activateWindow();
#else
        QApplication::setActiveWindow(w.get());
#endif
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        if (how.endsWith(QLatin1String("close"))) {
            auto *close = control<QPushButton>(*w, "closeButton");
            QCOMPARE(close->text(), QStringLiteral("Close"));
            // QRect::bottom() is the last row inside the rectangle, so in a window 232 high a
            // button that fits ends at 231 or less.
            QVERIFY(close->geometry().bottom() < w->height());
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            // Keys go to whatever has the focus, as they would from a keyboard, and to the window
            // itself when nothing has it.
            QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
            QTest::keyClick(focus, Qt::Key_Escape);
        }
        QVERIFY(!w->isVisible());
        // The name was not set on the way out.
        QVERIFY(s.client.callsOf(QStringLiteral("setFriendlyName")).isEmpty());
    }

    void aboutShowsItsTexts()
    {
        app::AboutDialog about;
        about.show();
        QCOMPARE(about.windowTitle(), QStringLiteral("About Vantry Instant Messenger"));
        QCOMPARE(about.size(), QSize(312, 211));
        QCOMPARE(control<QGroupBox>(about)->title(), QStringLiteral("About us"));
        QStringList texts;
        for (const QLabel *label : about.findChildren<QLabel *>()) {
            texts.append(label->text());
            // A label narrower than its text would cut it off, so the width is measured with the
            // label's own font and the failing text is printed.
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                qPrintable(label->text()));
        }
        QVERIFY(texts.contains(QStringLiteral("Vantry Instant Messenger")));
        QVERIFY(texts.contains(QStringLiteral("Version: 1.2002")));
        QVERIFY(texts.contains(QStringLiteral("https://www.vantry.example")));
        QVERIFY(texts.contains(QStringLiteral("https://www.vantry.example/messenger")));
        // Four texts are named above; the count also catches a label that was added or lost.
        QCOMPARE(texts.size(), 5);
    }
};

QTEST_MAIN(OptionsAboutTest)
#include "tst_optionsabout.moc"
