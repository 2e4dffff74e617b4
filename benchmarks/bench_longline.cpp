// One long line from a contact: a text of 1 MB and one of 10 MB without a space or a line break,
// into a shown conversation window (history on) and into the shown chat group transcript. From
// the arrival of the text to the paint that shows it, and the longest stall of the event loop
// meanwhile. Both windows show the start of such a text (ui::ShownText::TextLimit characters)
// and say how much more there is. Baseline: the same start appended to a bare QPlainTextEdit.
//
// The texts are handed to the windows as the client hands over a received text; a text this
// long never comes through the network in one piece: servers refuse stanzas of more than a few
// hundred kilobytes, and the client's input gate refuses stanzas of more than
// StreamLimits::StanzaBytes (8 MB).

#include "BareTranscript.h"
#include "PaintWatch.h"
#include "ScriptedBoxes.h"
#include "StallProbe.h"

#include "chat/ChatGroupWindow.h"
#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "history/HistoryStore.h"
#include "ui/ShownText.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <functional>

namespace {

const QString Ann = QStringLiteral("ann@example.org");

struct Timing
{
    double shownMs = -1;
    double stallMs = -1;
};

// Hands `text` over from the event loop, as a text from the network comes, and waits until
// `paints` has seen the paint after it.
Timing timeArrival(const std::function<void()> &deliver, bench::PaintWatch &paints,
    const std::function<bool()> &shown)
{
    // What came before has been painted.
    bench::runEventsFor(100);
    bench::StallProbe probe;
    probe.start();
    bench::runEventsFor(20);
    qint64 start = 0;
    QTimer::singleShot(0, [&] {
        paints.reset();
        start = bench::nowNs();
        deliver();
    });
    bench::waitUntil([&] { return start > 0 && paints.paintedAt() > 0 && shown(); }, 600000);
    Timing timing;
    timing.shownMs = (paints.paintedAt() - start) / 1e6;
    bench::runEventsFor(20);
    timing.stallMs = probe.longestMs();
    probe.stop();
    return timing;
}

QString longLine(int megabytes)
{
    // Not one character repeated: a real line would have some variety to shape.
    const QString pattern = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString text;
    const int size = megabytes * 1024 * 1024;
    text.reserve(size);
    while (text.size() < size)
        text += pattern;
    text.truncate(size);
    return text;
}

Timing intoConversation(const QString &text)
{
    QTemporaryDir folder;
    history::HistoryStore store(folder.filePath(QStringLiteral("history.sqlite")));
    conversations::ConversationWindows windows([](const QString &, const QString &) {},
        [](const QString &jid) { return jid.section(QLatin1Char('@'), 0, 0); },
        [](const QString &) { return QStringLiteral("Bob"); });
    windows.setHistory(&store);
    // An open conversation, a few texts into it.
    const auto handle = windows.open(Ann);
    conversations::ConversationWindow *window = windows.window(Ann);
    for (int i = 0; i < 5; ++i)
        windows.deliver(Ann, QStringLiteral("A short text before, number %1").arg(i), [] {});
    bench::PaintWatch paints(window->view()->viewport());
    paints.waitForPaint();
    const QString more = ui::ShownText::moreNote(text.size() - ui::ShownText::TextLimit);
    return timeArrival([&] { windows.deliver(Ann, text, [] {}); }, paints,
        [&] { return window->history().endsWith(more); });
}

Timing intoTranscript(const QString &text)
{
    ScriptedContext scripted;
    scripted.client.putContact(Ann, QStringLiteral("Ann"), messenger::StateCode::Online);
    chat::ChatGroupWindow window(scripted.context);
    window.show();
    for (int i = 0; i < 5; ++i)
        scripted.client.raiseTextReceived(
            Ann, QStringLiteral("A short line before, number %1").arg(i));
    auto *transcript = window.findChild<QPlainTextEdit *>();
    if (!transcript)
        qFatal("the chat group has no transcript");
    bench::PaintWatch paints(transcript->viewport());
    paints.waitForPaint();
    int lines = 0;
    return timeArrival(
        [&] {
            lines = transcript->document()->blockCount();
            scripted.client.raiseTextReceived(Ann, text);
        },
        paints, [&] { return transcript->document()->blockCount() > lines; });
}

Timing intoBareBox(const QString &text)
{
    // The chat group's transcript box on its own, showing the same start of the text.
    bench::BareTranscript transcript;
    QPlainTextEdit *bare = transcript.box;
    bench::PaintWatch paints(bare->viewport());
    paints.waitForPaint();
    const QString start = text.left(ui::ShownText::TextLimit);
    return timeArrival([&] { bare->appendPlainText(start); }, paints, [] { return true; });
}

void report(const QByteArray &prefix, int megabytes, const Timing &timing)
{
    const QByteArray size = QByteArray::number(megabytes);
    bench::figure(prefix + ".shown" + size + "mb_ms", timing.shownMs, "ms");
    bench::figure(prefix + ".stall" + size + "mb_ms", timing.stallMs, "ms");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    for (const int megabytes : { 1, 10 }) {
        const QString text = longLine(megabytes);
        report("longline.conversation", megabytes, intoConversation(text));
        report("longline.transcript", megabytes, intoTranscript(text));
        report("longline.baseline", megabytes, intoBareBox(text));
    }
    return 0;
}
