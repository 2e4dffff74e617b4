#include "history/HistoryStore.h"

#include "messenger/CodePoints.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace history {

namespace {

// 2: a text may be a file shared as a link (kind, file_name, file_size).
// 3: a corrected text keeps its first version (first_body).
// 4: a text keeps the id it travelled with (message_id, text_digest), so that a text the server
//    sends again (after the program ended before it confirmed the text, from its offline store
//    or its archive) is kept and shown once.
constexpr int SchemaVersion = 4;
// How long a query waits for another program that holds the file: short, as the window
// waits with it.
constexpr int BusyTimeoutMs = 250;

// The texts are kept as UTF-8 bytes: SQLite's text functions stop at the first NUL, and a
// contact's text may hold one.
const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS texts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account TEXT NOT NULL,"
    " contact TEXT NOT NULL,"
    " outgoing INTEGER NOT NULL,"
    " at_ms INTEGER NOT NULL,"
    " characters INTEGER NOT NULL,"
    " body BLOB NOT NULL,"
    " kind INTEGER NOT NULL DEFAULT 0,"
    " file_name TEXT,"
    " file_size INTEGER)",
    "CREATE INDEX IF NOT EXISTS texts_by_conversation ON texts (account, contact, id)",
};

// The columns added since the first version, added to a file written by an earlier one.
const char *const AddedColumns[][2] = {
    { "kind", "ALTER TABLE texts ADD COLUMN kind INTEGER NOT NULL DEFAULT 0" },
    { "file_name", "ALTER TABLE texts ADD COLUMN file_name TEXT" },
    { "file_size", "ALTER TABLE texts ADD COLUMN file_size INTEGER" },
    { "first_body", "ALTER TABLE texts ADD COLUMN first_body BLOB" },
    { "message_id", "ALTER TABLE texts ADD COLUMN message_id TEXT" },
    { "text_digest", "ALTER TABLE texts ADD COLUMN text_digest BLOB" },
};

// A text is the same as one kept when it has the same id and the same text, with the same
// contact and the same way. The id alone is not enough: a stanza's id is unique only where the
// sending client makes it so, and some count from the same start in every session; their new
// texts would be taken for old ones and lost. A copy the server sends again is the same stanza,
// its text included. Texts without an id (NULL) are left out of the index: never the same.
const char *const SameTextIndex = "CREATE UNIQUE INDEX IF NOT EXISTS texts_by_message_id "
                                  "ON texts (account, contact, outgoing, message_id, text_digest) "
                                  "WHERE message_id IS NOT NULL";

// A search across every conversation walks an account's texts from the newest back; without
// this the texts_by_conversation index gives them in another order, and each page sorted the
// whole history first. Made where missing on opening, for files from before it as well.
const char *const SearchIndex
    = "CREATE INDEX IF NOT EXISTS texts_by_account ON texts (account, id)";

// Ids are kept as they came up to this length; a longer one (nobody's client makes them) by
// its digest, so that a contact's megabyte of id costs the file nothing.
constexpr int LongestKeptId = 256;

QString keptId(const QString &id)
{
    if (id.size() <= LongestKeptId)
        return id;
    return QStringLiteral("sha256:")
        + QString::fromLatin1(
            QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray digestOf(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// About what SQLite would gather in its log before copying it into the file by itself (1,000
// pages).
constexpr qint64 CheckpointBytes = 4 * 1024 * 1024;

// A null QString binds as NULL, which matches nothing; an empty one is a value.
QString value(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The LIKE pattern for `needle`, and whether what it matches must be checked again. SQLite's
// LIKE ignores case for ASCII letters only: every other letter that has cases stands as "any one
// character" in the pattern, and the texts it lets through are checked with Qt's case folding.
// The user's own %, _ and \ are taken literally.
QString likePattern(const QString &needle, bool &needsCheck)
{
    needsCheck = false;
    QString pattern = QStringLiteral("%");
    const auto points = needle.toUcs4();
    for (const uint point : points) {
        if (point < 0x80) {
            const QChar c { char16_t(point) };
            if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
                pattern.append(QLatin1Char('\\'));
            pattern.append(c);
        } else if (QChar::toLower(point) != point || QChar::toUpper(point) != point
            || QChar::toCaseFolded(point) != point) {
            pattern.append(QLatin1Char('_'));
            needsCheck = true;
        } else {
            if (QChar::requiresSurrogates(point)) {
                pattern.append(QChar(QChar::highSurrogate(point)));
                pattern.append(QChar(QChar::lowSurrogate(point)));
            } else {
                pattern.append(QChar(char16_t(point)));
            }
        }
    }
    pattern.append(QLatin1Char('%'));
    return pattern;
}

// How many texts one search call lets through LIKE at most, when each must be checked again.
constexpr int CheckedPerCall = 2000;

quint64 uniqueNumber()
{
    static quint64 next = 0;
    return ++next;
}

} // namespace

// Copies the write-ahead log into the file, through a connection of its own on the thread it
// lives on. A passive checkpoint waits for nobody and makes nobody wait.
class HistoryCheckpointer : public QObject
{
public:
    HistoryCheckpointer(const QString &path, const QString &connection)
        : m_path(path)
        , m_connection(connection)
    { }

    void checkpoint()
    {
        if (!QSqlDatabase::contains(m_connection)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
            if (!db.open())
                return; // the program's own connection closes the log at the end
        }
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    }

    // On its own thread, before that ends.
    void finish()
    {
        if (!QSqlDatabase::contains(m_connection))
            return;
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

private:
    QString m_path;
    QString m_connection;
};

HistoryStore::HistoryStore(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_connection(QStringLiteral("vantry-history-%1").arg(uniqueNumber()))
{
    if (!m_path.isEmpty())
        open();
}

HistoryStore::~HistoryStore()
{
    commit();
    stopCheckpoints();
    // The last connection to close copies what is left in the log into the file.
    closeDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

void HistoryStore::stopCheckpoints()
{
    if (!m_checkpointThread)
        return;
    HistoryCheckpointer *checkpointer = m_checkpointer;
    QMetaObject::invokeMethod(
        checkpointer, [checkpointer] { checkpointer->finish(); }, Qt::BlockingQueuedConnection);
    m_checkpointThread->quit();
    m_checkpointThread->wait();
    delete checkpointer;
    m_checkpointer = nullptr;
    delete m_checkpointThread;
    m_checkpointThread = nullptr;
}

void HistoryStore::closeDatabase()
{
    m_insert.reset();
    m_holds.reset();
    m_inTransaction = false;
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
}

QString HistoryStore::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/history.sqlite");
}

void HistoryStore::open()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(tr("Qt's SQLite driver is not installed"));
        return;
    }
    // Conversations are private: the folder and the file are the user's alone.
    const QFileInfo file(m_path);
    QDir folder = file.dir();
    if (!folder.exists()) {
        if (!QDir().mkpath(folder.path())) {
            fail(tr("the folder %1 cannot be made").arg(folder.path()));
            return;
        }
        QFile::setPermissions(folder.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const bool existed = file.exists();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open()) {
        fail(db.lastError().text());
        return;
    }
    if (!existed)
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QSqlQuery query(db);
    // Write-ahead logging without a sync per text: a flood of texts costs no disk flush each,
    // and a crash loses at most the last few, never the file.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))
        || !query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
        // The checkpoints are the checkpointer's, off the windows' thread.
        || !query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
        || !query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        fail(query.lastError().text());
        return;
    }
    const int version = query.value(0).toInt();
    if (version > SchemaVersion) {
        fail(tr("it was written by a newer version of the program"));
        return;
    }
    if (!upgrade(query, version))
        return;
    m_state = State::Keeping;
    m_checkpointThread = new QThread(this);
    m_checkpointThread->setObjectName(QStringLiteral("history checkpoints"));
    m_checkpointer = new HistoryCheckpointer(m_path, m_connection + QStringLiteral("-checkpoints"));
    m_checkpointer->moveToThread(m_checkpointThread);
    m_checkpointThread->start(QThread::LowPriority);
}

bool HistoryStore::upgrade(QSqlQuery &query, int version)
{
    // A file of an earlier version is changed in one transaction: should any step fail (a full
    // disk, another program holding the file), it stays as it was, with every text in it, and
    // the next start tries again.
    const bool older = version < SchemaVersion;
    if (older && !query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(query.lastError().text());
        return false;
    }
    const auto failed = [&] {
        const QString reason = query.lastError().text();
        if (older)
            query.exec(QStringLiteral("ROLLBACK"));
        fail(reason);
        return false;
    };
    for (const char *statement : Schema) {
        if (!query.exec(QLatin1String(statement)))
            return failed();
    }
    if (older) {
        QStringList columns;
        if (!query.exec(QStringLiteral("PRAGMA table_info(texts)")))
            return failed();
        while (query.next())
            columns << query.value(1).toString();
        for (const auto &added : AddedColumns) {
            if (!columns.contains(QLatin1String(added[0])) && !query.exec(QLatin1String(added[1])))
                return failed();
        }
    }
    if (!query.exec(QLatin1String(SearchIndex)) || !query.exec(QLatin1String(SameTextIndex)))
        return failed();
    if (older
        && (!query.exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion))
            || !query.exec(QStringLiteral("COMMIT"))))
        return failed();
    return true;
}

void HistoryStore::fail(const QString &what)
{
    if (m_state == State::Failed)
        return;
    m_state = State::Failed;
    // What this turn kept before the failure stays kept, if the file still takes it.
    if (m_inTransaction)
        QSqlDatabase::database(m_connection, false).commit();
    closeDatabase();
    m_problem = tr("The conversation history in %1 cannot be used (%2). Texts are still shown, "
                   "but none is kept until the program is started again.")
                    .arg(QDir::toNativeSeparators(m_path), what.trimmed());
    emit failed(m_problem);
}

qint64 HistoryStore::add(const QString &contact, bool outgoing, const QDateTime &at,
    const QString &text, Kind kind, const QString &fileName, qint64 fileSize,
    const QString &messageId)
{
    if (m_state != State::Keeping || !inTransaction())
        return 0;
    if (!m_insert) {
        m_insert = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        // A text kept already (the same id and text) is left as it is: the unique index on
        // them says so, and keeping nothing is the answer, not a failure of the file.
        if (!m_insert->prepare(
                QStringLiteral("INSERT OR IGNORE INTO texts (account, contact, outgoing, at_ms, "
                               "characters, body, kind, file_name, file_size, message_id, "
                               "text_digest) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
            fail(m_insert->lastError().text());
            return 0;
        }
    }
    QSqlQuery &query = *m_insert;
    query.addBindValue(value(m_account));
    query.addBindValue(value(contact));
    query.addBindValue(outgoing ? 1 : 0);
    query.addBindValue(at.toMSecsSinceEpoch());
    query.addBindValue(qlonglong(messenger::codePoints(text)));
    const QByteArray body = text.toUtf8();
    m_loggedBytes += body.size();
    query.addBindValue(body);
    const bool file = kind == Kind::File;
    query.addBindValue(int(kind));
    query.addBindValue(file ? QVariant(value(fileName)) : QVariant());
    query.addBindValue(file ? QVariant(qlonglong(fileSize)) : QVariant());
    const bool identified = !messageId.isEmpty();
    query.addBindValue(identified ? QVariant(keptId(messageId)) : QVariant());
    query.addBindValue(identified ? QVariant(digestOf(text)) : QVariant());
    if (!query.exec()) {
        fail(query.lastError().text());
        return 0;
    }
    if (query.numRowsAffected() != 1)
        return 0; // kept already
    return query.lastInsertId().toLongLong();
}

bool HistoryStore::holds(
    const QString &contact, bool outgoing, const QString &messageId, const QString &text)
{
    if (m_state != State::Keeping || messageId.isEmpty())
        return false;
    if (!m_holds) {
        m_holds = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        m_holds->setForwardOnly(true);
        if (!m_holds->prepare(QStringLiteral(
                "SELECT 1 FROM texts WHERE account = ? AND contact = ? AND outgoing = ? "
                "AND message_id = ? AND text_digest = ? LIMIT 1"))) {
            fail(m_holds->lastError().text());
            return false;
        }
    }
    QSqlQuery &query = *m_holds;
    query.addBindValue(value(m_account));
    query.addBindValue(value(contact));
    query.addBindValue(outgoing ? 1 : 0);
    query.addBindValue(keptId(messageId));
    query.addBindValue(digestOf(text));
    if (!query.exec()) {
        fail(query.lastError().text());
        return false;
    }
    const bool found = query.next();
    query.finish();
    return found;
}

bool HistoryStore::inTransaction()
{
    if (m_inTransaction)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        fail(db.lastError().text());
        return false;
    }
    m_inTransaction = true;
    if (!m_commitPosted) {
        m_commitPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_commitPosted = false;
            commit();
        });
    }
    return true;
}

void HistoryStore::commit()
{
    if (!m_inTransaction || m_state != State::Keeping)
        return;
    m_inTransaction = false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.commit()) {
        fail(db.lastError().text());
        return;
    }
    if (m_loggedBytes >= CheckpointBytes && m_checkpointer) {
        m_loggedBytes = 0;
        HistoryCheckpointer *checkpointer = m_checkpointer;
        QMetaObject::invokeMethod(
            checkpointer, [checkpointer] { checkpointer->checkpoint(); }, Qt::QueuedConnection);
    }
}

QVector<HistoryStore::Entry> HistoryStore::page(
    const QString &contact, qint64 beforeId, int count, int shownLength)
{
    QVector<Entry> entries;
    if (m_state != State::Keeping || count <= 0)
        return entries;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // A code point takes at most four bytes: this many bytes hold the shown start, and a huge
    // text is never read whole.
    query.prepare(
        QStringLiteral("SELECT id, outgoing, at_ms, characters, substr(body, 1, ?), "
                       "kind, file_name, file_size, first_body IS NOT NULL FROM texts "
                       "WHERE account = ? AND contact = ? AND id < ? ORDER BY id DESC LIMIT ?"));
    query.addBindValue(qlonglong(shownLength) * 4);
    query.addBindValue(value(m_account));
    query.addBindValue(value(contact));
    query.addBindValue(beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    query.addBindValue(count);
    if (!query.exec()) {
        fail(query.lastError().text());
        return entries;
    }
    while (query.next()) {
        entries.append(entryAt(query, 0, QString(), shownLength));
        entries.last().edited = query.value(8).toInt() != 0;
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

bool HistoryStore::correct(qint64 id, const QString &contact, bool outgoing, const QString &text)
{
    if (m_state != State::Keeping || id <= 0 || !inTransaction())
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The first version stays as it came; every later one replaces the one shown.
    query.prepare(QStringLiteral(
        "UPDATE texts SET first_body = COALESCE(first_body, body), body = ?, characters = ? "
        "WHERE id = ? AND account = ? AND contact = ? AND outgoing = ? AND kind = 0"));
    const QByteArray body = text.toUtf8();
    m_loggedBytes += body.size();
    query.addBindValue(body);
    query.addBindValue(qlonglong(messenger::codePoints(text)));
    query.addBindValue(id);
    query.addBindValue(value(m_account));
    query.addBindValue(value(contact));
    query.addBindValue(outgoing ? 1 : 0);
    if (!query.exec()) {
        fail(query.lastError().text());
        return false;
    }
    return query.numRowsAffected() == 1;
}

QString HistoryStore::firstVersion(qint64 id)
{
    return bodyBy(QStringLiteral("SELECT first_body FROM texts WHERE id = ? AND account = ? "
                                 "AND first_body IS NOT NULL"),
        id);
}

HistoryStore::Entry HistoryStore::entryAt(
    const QSqlQuery &query, int first, const QString &wholeText, int shownLength)
{
    Entry entry;
    entry.id = query.value(first).toLongLong();
    entry.outgoing = query.value(first + 1).toInt() != 0;
    entry.at = QDateTime::fromMSecsSinceEpoch(query.value(first + 2).toLongLong()).toUTC();
    const qint64 characters = query.value(first + 3).toLongLong();
    QString text = wholeText;
    if (text.isNull()) {
        const QByteArray start = query.value(first + 4).toByteArray();
        text = QString::fromUtf8(start.constData(), start.size());
    }
    text.truncate(messenger::cutIndex(text, shownLength));
    entry.more = qMax<qint64>(0, characters - messenger::codePoints(text));
    entry.text = text;
    if (query.value(first + 5).toInt() == int(Kind::File)) {
        entry.kind = Kind::File;
        entry.fileName = query.value(first + 6).toString();
        entry.fileSize = qMax<qlonglong>(0, query.value(first + 7).toLongLong());
    }
    return entry;
}

HistoryStore::Found HistoryStore::search(
    const QString &contact, const QString &needle, qint64 beforeId, int count, int shownLength)
{
    Found found;
    if (m_state != State::Keeping || count <= 0 || needle.isEmpty())
        return found;
    bool needsCheck = false;
    const QString pattern = likePattern(needle, needsCheck);
    // Checked texts are read whole; the others only as far as they are shown.
    const int limit = needsCheck ? CheckedPerCall : count;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // With a contact the index of conversations gives the range; without, the texts are walked
    // from the newest back, which their ids order. LIKE takes the body as the text it is: on the
    // bytes as such it matches nothing.
    query.prepare(
        QStringLiteral("SELECT contact, id, outgoing, at_ms, characters, %1, kind, file_name, "
                       "file_size FROM texts WHERE account = ? %2AND id < ? "
                       "AND CAST(body AS TEXT) LIKE ? ESCAPE '\\' ORDER BY id DESC LIMIT ?")
            .arg(needsCheck ? QStringLiteral("body") : QStringLiteral("substr(body, 1, ?)"),
                contact.isEmpty() ? QString() : QStringLiteral("AND contact = ? ")));
    if (!needsCheck)
        query.addBindValue(qlonglong(shownLength) * 4);
    query.addBindValue(value(m_account));
    if (!contact.isEmpty())
        query.addBindValue(contact);
    query.addBindValue(beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
    query.addBindValue(pattern);
    query.addBindValue(limit);
    if (!query.exec()) {
        fail(query.lastError().text());
        return found;
    }
    int rows = 0;
    qint64 lastId = 0;
    while (query.next()) {
        ++rows;
        lastId = query.value(1).toLongLong();
        QString whole;
        if (needsCheck) {
            const QByteArray body = query.value(5).toByteArray();
            whole = QString::fromUtf8(body.constData(), body.size());
            if (!whole.contains(needle, Qt::CaseInsensitive))
                continue;
        }
        found.matches.append({ query.value(0).toString(), entryAt(query, 1, whole, shownLength) });
        if (found.matches.size() == count)
            break;
    }
    // Fewer rows than asked for: nothing older holds it.
    if (found.matches.size() == count || rows == limit)
        found.nextBeforeId = lastId;
    return found;
}

QString HistoryStore::fullText(qint64 id)
{
    return bodyBy(QStringLiteral("SELECT body FROM texts WHERE id = ? AND account = ?"), id);
}

QString HistoryStore::bodyBy(const QString &select, qint64 id)
{
    if (m_state != State::Keeping)
        return QString();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(select);
    query.addBindValue(id);
    query.addBindValue(value(m_account));
    if (!query.exec()) {
        fail(query.lastError().text());
        return QString();
    }
    if (!query.next())
        return QString();
    const QByteArray body = query.value(0).toByteArray();
    return QString::fromUtf8(body.constData(), body.size());
}

} // namespace history
