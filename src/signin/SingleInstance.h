#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace signin {

// One copy of the program per account and desktop. The first copy listens on a local socket in
// the user's private runtime folder, named after the account and the display; a second copy
// finds it there, asks it to bring its main window forward, and ends before it signs in.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // When the first copy starts listening: at once, or when told (listen()). The program
    // listens once its splash is on the screen: setting up the socket took longer than
    // everything else it does for this.
    enum class Listening { Now, WhenTold };

    explicit SingleInstance(
        const QString &key, Listening listening = Listening::Now, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Starts listening for later copies, unless this copy handed over or already listens.
    void listen();

    // True when another copy runs for the key and has been asked to come forward: this copy
    // has nothing more to do.
    bool handedOver() const { return m_handedOver; }

    // The key of an account on this desktop.
    static QString keyFor(const QString &jid);
    // The key of the account the program would sign in with: the stored one with the
    // environment on top, as the client reads it.
    static QString programKey();
    // Where the copy for `key` listens.
    static QString socketPath(const QString &key);

signals:
    // A later copy asked for the main window.
    void raiseRequested();

private:
    void onConnection();

    QString m_path;
    QLocalServer *m_server = nullptr;
    bool m_handedOver = false;
};

} // namespace signin
