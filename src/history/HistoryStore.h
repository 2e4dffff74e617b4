#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class QSqlQuery;
class QThread;

namespace history {

class HistoryCheckpointer;

// The conversations of this desktop user, kept across runs in one SQLite file (through Qt SQL):
// every text sent to or received from a contact, with its time, under the account it went
// through. Queries take every value as a bound parameter; nothing from a contact or the user is
// ever part of the SQL text.
//
// The texts of one turn of the event loop are kept in one transaction, committed as soon as the
// loop comes round: a flood of texts costs one write of the file per turn, not one per text, and
// a text is on disk before the program waits for anything. What the write-ahead log gathers is
// copied into the file on a thread of its own: after a text of megabytes that copy (and the
// sync of the disk that comes with it) takes tens of milliseconds, which the windows would
// otherwise wait for.
//
// A file that cannot be used (damaged, locked by another program, a folder that cannot be
// written) makes the store keep nothing for the rest of the run and report why once, through
// failed(); the texts are still shown, they are just not kept.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    // A text as typed, or a file shared as a link (its URL is the text), which shows as a file
    // again when the conversation is read later.
    enum class Kind { Text = 0, File = 1 };

    struct Entry
    {
        qint64 id = 0; // 0: not kept
        bool outgoing = false;
        QDateTime at;
        // At most the shown length asked for; `more` counts the code points left out.
        QString text;
        qint64 more = 0;
        Kind kind = Kind::Text;
        QString fileName; // a file's name as shown
        qint64 fileSize = 0; // a file's size; 0 when it is not known
        bool edited = false; // corrected since it came (its first version is kept)
    };

    // Opens, or creates, the file at `path`; an empty path keeps nothing and reports nothing.
    explicit HistoryStore(const QString &path, QObject *parent = nullptr);
    ~HistoryStore() override;

    // history.sqlite in the program's folder of the XDG data directory.
    static QString defaultPath();

    QString path() const { return m_path; }
    bool isKeeping() const { return m_state == State::Keeping; }
    // Why nothing is kept, once a use failed; empty otherwise.
    QString problem() const { return m_problem; }

    // The own account that the following texts belong to.
    void setAccount(const QString &jid) { m_account = jid; }
    QString account() const { return m_account; }

    // Keeps one text; its id, or 0 when it was not kept. `messageId` is the id it travels with
    // (a received text's origin id, else its stanza's id; ours, the id we gave it), empty when
    // it has none: the same text with the same id, with the same contact and the same way, is
    // kept once, and a second add() of it keeps nothing and returns 0.
    qint64 add(const QString &contact, bool outgoing, const QDateTime &at, const QString &text,
        Kind kind = Kind::Text, const QString &fileName = QString(), qint64 fileSize = 0,
        const QString &messageId = QString());
    // Whether the text `text` with the id `messageId` is kept with `contact`, that way. A text
    // without an id is never the same as another.
    bool holds(
        const QString &contact, bool outgoing, const QString &messageId, const QString &text);
    // Up to `count` texts with `contact` older than the text `beforeId` (0: the newest), oldest
    // first, each cut to `shownLength` code points.
    QVector<Entry> page(const QString &contact, qint64 beforeId, int count, int shownLength);
    // Puts `text` in place of the text `id` with `contact` (outgoing or not), keeping the first
    // version; false when there is no such text.
    bool correct(qint64 id, const QString &contact, bool outgoing, const QString &text);
    // The first version of the corrected text `id`; a null string when it was never corrected.
    QString firstVersion(qint64 id);
    // The whole text of the entry `id`, or a null string.
    QString fullText(qint64 id);

    struct Match
    {
        QString contact;
        Entry entry;
    };
    struct Found
    {
        // Newest first.
        QVector<Match> matches;
        // Where a search for more goes on (the `beforeId` of the next call); 0 once the oldest
        // text has been looked at.
        qint64 nextBeforeId = 0;
    };
    // The texts that hold `needle`, letters in any case, older than the text `beforeId` (0: from
    // the newest), newest first: those with `contact`, or with every contact when it is empty.
    // At most `count`, each cut to `shownLength` code points. A call looks at a bounded number
    // of texts, so it may return fewer with more to come: go on from nextBeforeId.
    Found search(
        const QString &contact, const QString &needle, qint64 beforeId, int count, int shownLength);

signals:
    // The first failure of the run, as a sentence fit for the user.
    void failed(const QString &reason);

private:
    enum class State { Off, Keeping, Failed };

    void open();
    // Brings a file of an earlier version up to this one, in one transaction.
    bool upgrade(QSqlQuery &query, int version);
    // The entry whose id, outgoing, at_ms, characters, text start, kind, file name and file size
    // are the columns from `first` on; `wholeText`, when not null, is its text already read.
    static Entry entryAt(
        const QSqlQuery &query, int first, const QString &wholeText, int shownLength);
    // The text in the one column `select` reads of the text `id` of this account.
    QString bodyBy(const QString &select, qint64 id);
    void fail(const QString &what);
    // Within the transaction of this turn of the event loop, begun if need be.
    bool inTransaction();
    void commit();
    void closeDatabase();
    void stopCheckpoints();

    QString m_path;
    QString m_connection;
    QString m_account;
    State m_state = State::Off;
    QString m_problem;
    // Prepared once: preparing the statement for every text cost as much as keeping it.
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<QSqlQuery> m_holds;
    bool m_inTransaction = false;
    bool m_commitPosted = false;
    QThread *m_checkpointThread = nullptr;
    HistoryCheckpointer *m_checkpointer = nullptr; // lives on m_checkpointThread
    qint64 m_loggedBytes = 0; // written since the last checkpoint was asked for
};

} // namespace history
