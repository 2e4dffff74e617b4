/*
 * Searches the stored conversations and lists the matches page by page. search() starts afresh and
 * remembers the words in m_searched; showPage() asks the client for one page, appends it to the
 * list and keeps in m_next the position from which searchOlder() goes on. Activating a row opens
 * the conversation at that text, using the address and id stored in the row. Client calls that
 * fail go to the reporter, apart from name lookups, which fall back to the address.
 */
#include "HistorySearchWindow.h"

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "ui/AppContext.h"
#include "ui/BidiIsolation.h"
#include "ui/FailureReporter.h"
#include "ui/Pictures.h"
#include "ui/ShownText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace app {

namespace {

// Both are kept in column 0 of a row, because the columns themselves show only shortened or
// formatted text that cannot be turned back into an address or id.
constexpr int SigninNameRole = Qt::UserRole;
constexpr int IdRole = Qt::UserRole + 1;

} // namespace

QString HistorySearchWindow::title()
{
    return tr("Search the Conversations");
}

HistorySearchWindow::HistorySearchWindow(ui::AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(context)
    , m_words(new QLineEdit(this))
    , m_searchButton(new QPushButton(tr("&Search"), this))
    , m_olderButton(new QPushButton(tr("&Older Matches"), this))
    , m_results(new QTreeWidget(this))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("HistorySearch"));
    setWindowTitle(title());
    setWindowIcon(ui::windowIcon());

    auto *wordsLabel = new QLabel(tr("&Find texts that hold:"), this);
    wordsLabel->setBuddy(m_words);
    m_words->setObjectName(QStringLiteral("searchText"));
    m_words->setAccessibleName(tr("Words to find"));
    m_words->setAccessibleDescription(tr("Letters in any case; Enter searches"));
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setDefault(true);
    m_olderButton->setObjectName(QStringLiteral("searchOlder"));
    // Stays disabled until a page reports that older matches remain.
    m_olderButton->setEnabled(false);
    m_results->setObjectName(QStringLiteral("searchResults"));
    m_results->setAccessibleName(tr("Texts found"));
    m_results->setAccessibleDescription(
        tr("Newest first: contact, time and the start of the text; Enter opens the conversation"));
    m_results->setHeaderLabels({ tr("Contact"), tr("Time"), tr("Text") });
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->header()->setStretchLastSection(true);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    m_status->setTextFormat(Qt::PlainText);
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("searchClose"));

    auto *top = new QHBoxLayout;
    top->addWidget(wordsLabel);
    top->addWidget(m_words, 1);
    top->addWidget(m_searchButton);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_olderButton);
    bottom->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_results, 1);
    layout->addLayout(bottom);
    resize(560, 400);
    // Giving the window the focus puts the cursor in the search field.
    setFocusProxy(m_words);

    connect(m_searchButton, &QPushButton::clicked, this, [this] { search(m_words->text()); });
    // This is a plain widget, not a QDialog, so Enter in the field does not press the default
    // button by itself.
    connect(m_words, &QLineEdit::returnPressed, this, [this] { search(m_words->text()); });
    connect(m_olderButton, &QPushButton::clicked, this, [this] { searchOlder(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(m_results, &QTreeWidget::itemActivated, this,
        [this](QTreeWidgetItem *item) { openItem(item); });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
        &QWidget::close);
}

// Also serves callers that bring their own words, which is why the field is filled in first. The
// old results and position are dropped before anything else, so pages of two searches never mix in
// the list.
void HistorySearchWindow::search(const QString &words)
{
    m_words->setText(words);
    m_results->clear();
    m_next = 0;
    // Later pages and opened matches use this copy, not the field, which the user may have edited
    // since the search.
    m_searched = words;
    if (words.isEmpty()) {
        m_olderButton->setEnabled(false);
        m_status->setText(tr("Type the words to find."));
        return;
    }
    showPage(0);
}

void HistorySearchWindow::searchOlder()
{
    // Zero means there is no older page; passing it on would fetch the newest page again and
    // append it twice.
    if (m_next > 0)
        showPage(m_next);
}

// A beforeId of 0 asks for the newest matches; any other value is the position the previous page
// returned. Rows are added below those already there, which keeps the newest first.
void HistorySearchWindow::showPage(qint64 beforeId)
{
    messenger::FoundTexts found;
    ui::runReported(m_context.reporter,
        [&] { found = m_context.client.searchTexts(m_searched, beforeId, PageSize); });
    // The C locale keeps the time column the same whatever the user's regional settings.
    const QLocale fixed = QLocale::c();
    // Holds the names already looked up for this page, so ten texts from one contact cost one
    // lookup, and a failed lookup is not tried again for each row.
    QHash<QString, QString> names;
    QList<QTreeWidgetItem *> items;
    for (const messenger::FoundText &text : std::as_const(found.texts)) {
        auto name = names.find(text.signinName);
        if (name == names.end()) {
            QString shown = text.signinName;
            try {
                shown = m_context.client.userFriendlyName(text.signinName);
            } catch (const messenger::Failure &) {
                // No longer a contact: the address is what is left of them.
            }
            name = names.insert(text.signinName, ui::ShownText::elided(shown));
        }
        const QString who = text.outgoing ? tr("to %1").arg(*name) : *name;
        // One line of plain text: the start of the text, its line breaks as spaces.
        const QString start = ui::ShownText::visible(ui::ShownText::shortened(text.text))
                                  .replace(QChar::LineSeparator, QLatin1Char(' '))
                                  .replace(QLatin1Char('\n'), QLatin1Char(' '));
        auto *item = new QTreeWidgetItem({ who,
            fixed.toString(text.at.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")), start });
        // The full address, not the shown name, which may be cut short or shared by two contacts.
        item->setData(0, SigninNameRole, text.signinName);
        item->setData(0, IdRole, text.id);
        item->setToolTip(0, ui::ShownText::toolTip(text.signinName));
        items.append(item);
    }
    m_results->addTopLevelItems(items);
    m_next = found.next;
    m_olderButton->setEnabled(m_next > 0);
    // Counts the whole list, not just this page: 50 rows followed by 20 more are reported as 70.
    const int count = m_results->topLevelItemCount();
    if (count == 0)
        m_status->setText(
            tr("No text holds \"%1\".").arg(ui::isolated(ui::ShownText::shortened(m_searched))));
    else if (m_next > 0)
        m_status->setText(
            count == 1 ? tr("1 text found so far.") : tr("%1 texts found so far.").arg(count));
    else
        m_status->setText(count == 1 ? tr("1 text found.") : tr("%1 texts found.").arg(count));
    // Only a new search selects its first row; loading older matches leaves the user's current row
    // alone.
    if (beforeId == 0 && count > 0)
        m_results->setCurrentItem(m_results->topLevelItem(0));
}

// A row outside the list gives a null item, which openItem() ignores.
void HistorySearchWindow::openMatch(int row)
{
    openItem(m_results->topLevelItem(row));
}

void HistorySearchWindow::openItem(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const QString signinName = item->data(0, SigninNameRole).toString();
    const qint64 id = item->data(0, IdRole).toLongLong();
    // The id tells the client which text to open at, and the searched words go along with it.
    ui::runReported(m_context.reporter,
        [&] { m_context.client.openInstantMessageAt(signinName, id, m_searched); });
}

} // namespace app
