/*
 * Answers the messenger::Client interface from a vector of contacts and a hash from sign-in name
 * to position in it. A benchmark fills it through putContact() and plays the server's part with
 * the two raise methods, which change stored state where needed and emit the client's signals.
 * Sessions and contact lists handed out keep a reference to this client and read its members at
 * each call, so the client must outlive them. Requests to sign in or out, to change the local
 * state or the contacts, or to send a file do nothing.
 */
#pragma once

#include "messenger/Client.h"
#include "messenger/Failure.h"
#include "messenger/StateCode.h"

#include <QHash>
#include <QVector>

#include <functional>

// An in-memory client for the window benchmarks. Unlike the tests' ScriptedClient it records no
// calls and finds contacts by hash, so that what is timed is the window and not the test double
// (ScriptedClient looks contacts up one by one, which alone would make a 5,000-contact load
// quadratic).
class BenchClient : public messenger::Client
{
public:
    struct Contact
    {
        QString signinName;
        QString friendlyName;
        int state = messenger::StateCode::Offline;
    };

    void putContact(const QString &signinName, const QString &friendlyName, int state)
    {
        // The size is read before the append, so it is the position the new contact will take: 0
        // for the first, 1 for the second.
        m_index.insert(signinName, m_contacts.size());
        m_contacts.append({ signinName, friendlyName, state });
    }

    // Told every text sent, when set; otherwise texts go nowhere.
    std::function<void(const QString &to, const QString &header, const QString &text)> sent;

    void raiseTextReceived(const QString &from, const QString &header, const QString &text)
    {
        emit textReceived(from, header, text);
    }

    // The name must have been put before.
    void raiseUserStateChanged(const QString &signinName, int newState)
    {
        Contact &contact = m_contacts[m_index.value(signinName)];
        const int previous = contact.state;
        contact.state = newState;
        // The new state is stored first, so a slot that asks userState() gets it, while the signal
        // carries the old one. From Offline to Online, the signal says Offline.
        emit userStateChanged(signinName, previous);
    }

    QString localFriendlyName() override { return QStringLiteral("Me"); }
    int localState() override { return messenger::StateCode::Online; }
    void setLocalState(int) override { }
    void signOut() override { }
    std::unique_ptr<messenger::ImSession> openImSession(const QString &signinName) override
    {
        return std::make_unique<Session>(*this, signinName);
    }
    std::unique_ptr<messenger::Service> service(int) override { return nullptr; }
    void autoSignin() override { }
    std::unique_ptr<messenger::ContactList> contacts() override
    {
        return std::make_unique<List>(*this);
    }
    int userState(const QString &signinName) override { return known(signinName).state; }
    QString userFriendlyName(const QString &signinName) override
    {
        return known(signinName).friendlyName;
    }
    void addContact(const QString &) override { }
    void removeContact(const QString &) override { }
    std::unique_ptr<messenger::ConversationWindow> openInstantMessage(const QString &) override
    {
        return std::make_unique<Window>();
    }
    void sendFile(const QString &, const QString &) override { }

private:
    class Session : public messenger::ImSession
    {
    public:
        Session(BenchClient &client, const QString &to)
            : m_client(client)
            , m_to(to)
        { }
        void sendText(const QString &header, const QString &text, int, long &cookie) override
        {
            // The same cookie for each text, so cookies can't tell two texts apart here.
            cookie = 1;
            if (m_client.sent)
                m_client.sent(m_to, header, text);
        }

    private:
        BenchClient &m_client;
        QString m_to;
    };

    class Window : public messenger::ConversationWindow
    {
    public:
        void close() override { }
    };

    class List : public messenger::ContactList
    {
    public:
        explicit List(BenchClient &client)
            : m_client(client)
        { }
        int count() override { return m_client.m_contacts.size(); }
        QString signinNameAt(int index) override
        {
            // value() gives a default Contact for an index out of range, hence an empty name.
            return m_client.m_contacts.value(index).signinName;
        }

    private:
        BenchClient &m_client;
    };

    // Throws for a name never put, so userState() and userFriendlyName() do too. The reference
    // points into the vector and may dangle after the next putContact().
    const Contact &known(const QString &signinName) const
    {
        const auto found = m_index.constFind(signinName);
        if (found == m_index.constEnd())
            throw messenger::Failure(QStringLiteral("not a contact"));
        return m_contacts[*found];
    }

    QVector<Contact> m_contacts;
    // Positions in m_contacts, which hold because nothing removes or reorders contacts.
    QHash<QString, int> m_index;
};
