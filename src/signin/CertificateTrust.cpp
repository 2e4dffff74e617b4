/*
 * Decides whether a connection whose certificate does not verify may go on, by comparing the
 * certificate's fingerprint with the one kept for that server. When check() refuses, it records
 * what it met. ask() can later put such a record to the user, and a Yes stores the fingerprint
 * through trust(). ask() touches no socket, so the answer takes effect at the next check() for the
 * same server text.
 */
#include "signin/CertificateTrust.h"

#include "ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>

namespace signin {

namespace {

const QString SettingsGroup = QStringLiteral("trustedCertificates/");

} // namespace

QString CertificateTrust::trusted(const QString &server) const
{
    // An unknown server gives an empty string from either store.
    if (m_settings)
        return m_settings->value(SettingsGroup + server).toString();
    return m_inMemory.value(server);
}

void CertificateTrust::trust(const QString &server, const QString &fingerprint)
{
    if (m_settings) {
        // There is one fingerprint per server, so a newly accepted certificate replaces the
        // earlier one.
        m_settings->setValue(SettingsGroup + server, fingerprint);
        // Written out at once, so the user's answer does not wait for QSettings to save by itself.
        m_settings->sync();
    } else {
        m_inMemory.insert(server, fingerprint);
    }
}

bool CertificateTrust::check(
    QSslSocket *socket, const QList<QSslError> &errors, const QString &server)
{
    // The socket's own certificate comes first. Without one, the first error that carries a
    // certificate supplies it.
    QSslCertificate certificate = socket ? socket->peerCertificate() : QSslCertificate();
    for (const QSslError &error : errors) {
        if (certificate.isNull())
            certificate = error.certificate();
    }
    // Stored fingerprints are compared as text, so changing this form (upper-case hex pairs with
    // colons) would make every stored one stop matching.
    const QString fingerprint = certificate.isNull()
        ? QString()
        : QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    // Exactly the certificate the user accepted for this server, nothing else.
    if (socket && !fingerprint.isEmpty() && fingerprint == trusted(server)) {
        // Qt heeds this only while the socket is reporting its errors, so check() must be called
        // directly from that signal.
        socket->ignoreSslErrors();
        return true;
    }
    QStringList problems;
    for (const QSslError &error : errors)
        problems << error.errorString();
    problems.removeDuplicates();
    m_untrusted = Untrusted { server, fingerprint, problems.join(QStringLiteral("; ")) };
    return false;
}

bool CertificateTrust::ask(const Untrusted &certificate)
{
    // Without a fingerprint there is nothing a Yes could store, so the question is not asked.
    if (!m_boxes || certificate.fingerprint.isEmpty())
        return false;
    const bool yes = m_boxes->askYesNo(nullptr,
        QCoreApplication::translate("signin::CertificateTrust", "Untrusted certificate"),
        QCoreApplication::translate("signin::CertificateTrust",
            "The certificate of the server %1 could not be verified:\n%2\n\n"
            "SHA-256 fingerprint:\n%3\n\n"
            "Trust it only if you know that this is your server's certificate. "
            "Trust this certificate for this server from now on?")
            .arg(certificate.server, certificate.problems, certificate.fingerprint));
    if (yes)
        trust(certificate.server, certificate.fingerprint);
    return yes;
}

} // namespace signin
