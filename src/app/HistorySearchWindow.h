#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {
struct AppContext;
}

namespace app {

// Searches the kept texts of every conversation: each match with its contact, its time and the
// start of its text, newest first, a page at a time. Opening a match opens its conversation at
// that text.
class HistorySearchWindow : public QWidget
{
    Q_OBJECT

public:
    // How many matches a page lists.
    static constexpr int PageSize = 100;

    explicit HistorySearchWindow(ui::AppContext &context, QWidget *parent = nullptr);

    static QString title();

    // Lists the newest matches of `words` (what the line holds, when called by the window).
    void search(const QString &words);
    // Adds the next page of older matches.
    void searchOlder();
    // Opens the conversation of the match in row `row`.
    void openMatch(int row);

    QLineEdit *wordsLine() const { return m_words; }
    QTreeWidget *results() const { return m_results; }

private:
    void showPage(qint64 beforeId);
    void openItem(QTreeWidgetItem *item);

    ui::AppContext &m_context;
    QLineEdit *m_words;
    QPushButton *m_searchButton;
    QPushButton *m_olderButton;
    QTreeWidget *m_results;
    QLabel *m_status;
    QString m_searched;
    qint64 m_next = 0;
};

} // namespace app
