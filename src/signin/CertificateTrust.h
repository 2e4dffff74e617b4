#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QSettings;
class QSslError;
class QSslSocket;

namespace ui {
class MessageBoxes;
}

namespace signin {

// Which server certificates the user trusts although they do not verify: exactly the one the
// user accepted, by its SHA-256 fingerprint, for the server ("host:port") it was seen on. Kept in
// the settings when given them, else for as long as this object lives. The question goes
// through the boxes the windows use; without boxes nobody is asked and such a server is refused.
class CertificateTrust
{
public:
    struct Untrusted
    {
        QString server;
        QString fingerprint;
        QString problems;
    };

    void keepIn(QSettings *settings) { m_settings = settings; }
    void setBoxes(ui::MessageBoxes *boxes) { m_boxes = boxes; }

    QString trusted(const QString &server) const;
    void trust(const QString &server, const QString &fingerprint);

    // While `socket` reports `errors`: true (and the errors ignored) for the certificate trusted
    // for `server`; otherwise what is wrong is kept for untrusted().
    bool check(QSslSocket *socket, const QList<QSslError> &errors, const QString &server);
    // The certificate that the connection that just failed met, if it did not verify.
    const Untrusted *untrusted() const { return m_untrusted ? &*m_untrusted : nullptr; }
    std::optional<Untrusted> takeUntrusted() { return std::exchange(m_untrusted, std::nullopt); }
    bool canAsk() const { return m_boxes != nullptr; }
    // Asks the user, in a modal box; Yes trusts it from then on.
    bool ask(const Untrusted &certificate);

private:
    QSettings *m_settings = nullptr;
    ui::MessageBoxes *m_boxes = nullptr;
    QHash<QString, QString> m_inMemory;
    std::optional<Untrusted> m_untrusted;
};

} // namespace signin
