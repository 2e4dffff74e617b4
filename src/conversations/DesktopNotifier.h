#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace conversations {

// Desktop notifications through the freedesktop service (org.freedesktop.Notifications on the
// session bus). One notification per key (a contact): a newer text replaces it instead of adding
// one more. Every call is asynchronous, so a slow or missing service never holds up the program,
// and while one call for a key is unanswered, newer texts for it only update what the next call
// says: a flood of texts costs as many calls as the service answers.
//
// Bounded, however many contacts write at once: at most MostShown contacts get a notification of
// their own; the others are counted in one summary ("Texts from 500 contacts") whose click asks
// for the main window (summaryActivated). At most MostInFlight calls are unanswered at a time;
// the rest wait their turn, each key once. What is kept per contact is the start of its last
// text only.
//
// Texts are shown literally: where the service takes markup, the summary and the body are
// escaped. A contact's name and text are isolated (ui::isolated), so that direction marks in
// them cannot turn the program's own words around.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Tells of a text under `key`; `summary` is the sender, `body` the text.
    void notify(const QString &key, const QString &summary, const QString &body);
    // Takes the notification of `key` away: it has been seen.
    void withdraw(const QString &key);

    static constexpr int MostShown = 3;
    static constexpr int MostInFlight = 4;

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }

signals:
    // The user clicked the notification of `key`.
    void activated(const QString &key);
    // The user clicked the summary of many contacts.
    void summaryActivated();

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    struct Shown
    {
        uint id = 0;
        bool pending = false;
        bool again = false;
        bool withdrawn = false; // while its call was unanswered
        bool queued = false; // waiting for a free call
        int texts = 0;
        QString summary;
        QString body; // at most ui::ShownText::TipLimit code points
        qint64 more = 0; // code points of the text left out of `body`
    };

    void send(const QString &key);
    void sendNext();
    void updateSummary();
    int ownShown() const;
    void close(uint id);
    QString bodyText(const QString &key, const Shown &shown) const;

    QDBusConnection m_bus;
    bool m_markup = true; // until the service says otherwise, as most do take it
    QHash<QString, Shown> m_shown;
    QHash<uint, QString> m_keys;
    // Contacts counted in the summary instead of a notification of their own.
    QSet<QString> m_summarised;
    QList<QString> m_queue; // keys waiting for a free call
    int m_inFlight = 0;
};

} // namespace conversations
