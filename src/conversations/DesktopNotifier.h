#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

namespace conversations {

// Desktop notifications through the freedesktop service (org.freedesktop.Notifications on the
// session bus). One notification per key (a contact): a newer text replaces it instead of adding
// one more. Every call is asynchronous, so a slow or missing service never holds up the program,
// and while one call for a key is unanswered, newer texts for it only update what the next call
// says: a flood of texts costs as many calls as the service answers.
//
// Texts are shown literally: where the service takes markup in the body, the body is escaped.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Tells of a text under `key`; `summary` is the sender, `body` the text.
    void notify(const QString &key, const QString &summary, const QString &body);
    // Takes the notification of `key` away: it has been seen.
    void withdraw(const QString &key);

    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }

signals:
    // The user clicked the notification of `key`.
    void activated(const QString &key);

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
        int texts = 0;
        QString summary;
        QString body;
    };

    void send(const QString &key);
    void close(uint id);
    QString bodyText(const Shown &shown) const;

    QDBusConnection m_bus;
    bool m_markup = true; // until the service says otherwise, as most do take it
    QHash<QString, Shown> m_shown;
    QHash<uint, QString> m_keys;
};

} // namespace conversations
