// Pictures (avatars) between the program and a plain QXmpp client on a real server: what the
// contact publishes (XEP-0084 in PEP, or the vCard with XEP-0153) shows in the program's
// windows, fetched once and kept by its hash; what the user chooses reaches the contact through
// both, with the user's name in the vCard.

#include "AnswersById.h"
#include "E2eTest.h"
#include "FailureOf.h"
#include "FakeXmppServer.h"
#include "Program.h"
#include "RawXmppClient.h"
#include "TestServer.h"
#include "XmppTestClient.h"

#include "app/ContactEntryDelegate.h"
#include "conversations/ConversationWindow.h"
#include "conversations/ConversationWindows.h"
#include "ui/AvatarImage.h"
#include "xmpp/AvatarCache.h"
#include "xmpp/ContactAvatars.h"
#include "xmpp/NamespacedXml.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDomElement>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmppClientExtension.h>
#include <QXmppVCardIq.h>

namespace {

constexpr int Wait = 15000;

QByteArray pngOf(const QColor &colour, const QSize &size = QSize(40, 40))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QColor centreOf(const QByteArray &picture)
{
    const QImage image = QImage::fromData(picture);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class AvatarsTest : public E2eTest
{
    Q_OBJECT

public:
    AvatarsTest()
        : E2eTest(8)
    { }

private:
    // ejabberd sends a contact's last picture to a device that signs in by the features it
    // knows of the device's capabilities when it probes the contacts; for a version it has
    // never seen it asks only then, and sends none that time. So the server meets this version
    // once before the tests (Prosody waits for the answer).
    void setUpOnce() override
    {
        auto once = XmppTestClient::make(account(0));
        QVERIFY(XmppTestClient::signIn(*once));
        once->signOut();
        QTRY_VERIFY(!once->isSignedIn());
    }

    struct Contact
    {
        std::unique_ptr<RawXmppClient> raw;
        AnswersById *answers = nullptr;
        int next = 0;

        QString ask(const QString &xml, const QString &to = QString())
        {
            const QString id = QStringLiteral("q%1").arg(++next);
            raw->sendXml(QStringLiteral("<iq type='%1' id='%2'%3>%4</iq>")
                             .arg(xml.startsWith(QLatin1String("<pubsub><publish"))
                                         || xml.contains(QLatin1String("<publish "))
                                     ? QStringLiteral("set")
                                     : QStringLiteral("get"),
                                 id,
                                 to.isEmpty() ? QString()
                                              : QStringLiteral(" to='%1'").arg(to.toHtmlEscaped()),
                                 xml)
                             .toUtf8());
            return id;
        }
        bool answered(const QString &id) const { return answers->byId.contains(id); }
        QString typeOf(const QString &id) const { return answers->of(id).attribute("type"); }
    };

    Contact contact(int index)
    {
        Contact c;
        c.raw = std::make_unique<RawXmppClient>(account(index), QStringLiteral("plain"));
        c.answers = new AnswersById;
        c.raw->client.insertExtension(0, c.answers);
        return c;
    }

    // The contact publishes `data` as their picture in PEP, the data first, as XEP-0084 has it;
    // the metadata names `announced` (the data's own hash unless given).
    static bool publish(Contact &c, const QByteArray &data, QString announced = QString())
    {
        if (announced.isEmpty())
            announced = sha1(data);
        const QString dataId = c.ask(QStringLiteral(
            "<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish "
            "node='urn:xmpp:avatar:data'>"
            "<item id='%1'><data xmlns='urn:xmpp:avatar:data'>%2</data></item></publish></pubsub>")
                                         .arg(announced, QString::fromLatin1(data.toBase64())));
        if (!QTest::qWaitFor([&] { return c.answered(dataId); }, Wait)
            || c.typeOf(dataId) != QLatin1String("result"))
            return false;
        const QString metaId = c.ask(
            QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish "
                           "node='urn:xmpp:avatar:metadata'><item id='%1'><metadata "
                           "xmlns='urn:xmpp:avatar:metadata'><info id='%1' bytes='%2' "
                           "type='image/png' width='40' height='40'/></metadata></item></publish>"
                           "</pubsub>")
                .arg(announced)
                .arg(data.size()));
        return QTest::qWaitFor([&] { return c.answered(metaId); }, Wait)
            && c.typeOf(metaId) == QLatin1String("result");
    }

    // Every name in the cache folder is a hash.
    static bool onlyHashesIn(const QString &folder)
    {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        return std::all_of(names.begin(), names.end(), xmpp::AvatarCache::isHash);
    }

    std::unique_ptr<xmpp::XmppClient> program(const QString &cacheFolder)
    {
        auto client = XmppTestClient::make(account(0));
        client->keepPicturesIn(cacheFolder);
        if (!XmppTestClient::signIn(*client))
            return nullptr;
        return client;
    }

private slots:
    void aContactsPepPictureIsShown()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        Contact bob = contact(1);
        QTRY_VERIFY_WITH_TIMEOUT(bob.raw->isConnected(), Wait);
        // The conversation is open before the picture comes: its header follows.
        ann->openInstantMessage(account(1).jid);
        conversations::ConversationWindow *window
            = ann->conversationWindows().window(account(1).jid);
        QVERIFY(window);
        QVERIFY(window->contactHeader()->isHidden());

        QSignalSpy changed(ann.get(), &xmpp::XmppClient::userPictureChanged);
        const QByteArray picture = pngOf(Qt::red);
        QVERIFY(publish(bob, picture));
        QTRY_VERIFY_WITH_TIMEOUT(!ann->userPicture(account(1).jid).isEmpty(), Wait);
        QCOMPARE(changed.first().first().toString(), account(1).jid);
        QCOMPARE(centreOf(ann->userPicture(account(1).jid)), QColor(Qt::red));
        QVERIFY(!window->contactHeader()->isHidden());
        QVERIFY(!window->contactPicture()->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(window->contactPicture()->accessibleName().contains(QLatin1String("bob")));
        // Kept under its hash, by that name alone.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList { sha1(picture) });
        QVERIFY(onlyHashesIn(cache.path()));

        // Another one replaces it; and one taken away leaves none.
        const QByteArray blue = pngOf(Qt::blue);
        QVERIFY(publish(bob, blue));
        QTRY_COMPARE_WITH_TIMEOUT(
            centreOf(ann->userPicture(account(1).jid)), QColor(Qt::blue), Wait);
        const QString none = bob.ask(QStringLiteral(
            "<pubsub xmlns='http://jabber.org/protocol/pubsub'><publish "
            "node='urn:xmpp:avatar:metadata'><item><metadata xmlns='urn:xmpp:avatar:metadata'/>"
            "</item></publish></pubsub>"));
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(none), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(ann->userPicture(account(1).jid).isEmpty(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(window->contactHeader()->isHidden(), Wait);
    }

    // A picture kept from an earlier run is not fetched again: the next sign-in shows it from
    // the cache, though the server tells of it again.
    void aKeptPictureIsNotFetchedAgain()
    {
        QTemporaryDir cache;
        Contact bob = contact(2);
        QTRY_VERIFY_WITH_TIMEOUT(bob.raw->isConnected(), Wait);
        const QByteArray picture = pngOf(Qt::green);
        QVERIFY(publish(bob, picture));
        {
            auto ann = program(cache.path());
            QVERIFY(ann);
            QTRY_COMPARE_WITH_TIMEOUT(
                centreOf(ann->userPicture(account(2).jid)), QColor(Qt::green), Wait);
            QCOMPARE(ann->contactPictures().requestsSent(account(2).jid), 1);
        }
        auto again = program(cache.path());
        QVERIFY(again);
        QTRY_COMPARE_WITH_TIMEOUT(
            centreOf(again->userPicture(account(2).jid)), QColor(Qt::green), Wait);
        QCOMPARE(again->contactPictures().requestsSent(account(2).jid), 0);
    }

    // Data that is not what its metadata names is never shown.
    void aPictureThatIsNotItsHashIsNotShown()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        Contact bob = contact(3);
        QTRY_VERIFY_WITH_TIMEOUT(bob.raw->isConnected(), Wait);
        QList<QColor> shown;
        connect(ann.get(), &xmpp::XmppClient::userPictureChanged, this,
            [&] { shown.append(centreOf(ann->userPicture(account(3).jid))); });
        const QString claimed = sha1(pngOf(Qt::yellow));
        QVERIFY(publish(bob, pngOf(Qt::black), claimed));
        QTRY_COMPARE_WITH_TIMEOUT(ann->contactPictures().requestsSent(account(3).jid), 1, Wait);
        // A good one after it is fetched once the first answer is in: by the time it shows,
        // the bad one has been looked at.
        const QByteArray good = pngOf(Qt::white);
        QVERIFY(publish(bob, good));
        QTRY_COMPARE_WITH_TIMEOUT(
            centreOf(ann->userPicture(account(3).jid)), QColor(Qt::white), Wait);
        QCOMPARE(shown, QList<QColor> { QColor(Qt::white) });
        const QStringList kept = QDir(cache.path()).entryList(QDir::Files);
        QVERIFY(kept.contains(sha1(good)));
        QVERIFY(!kept.contains(claimed));
        QVERIFY(!kept.contains(sha1(pngOf(Qt::black))));
    }

    void aContactsVCardPictureIsShown()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        Contact bob = contact(4);
        QTRY_VERIFY_WITH_TIMEOUT(bob.raw->isConnected(), Wait);
        const QByteArray picture = pngOf(Qt::magenta);
        QXmppVCardIq vcard;
        vcard.setType(QXmppIq::Set);
        vcard.setNickName(QStringLiteral("Bob"));
        vcard.setPhoto(picture);
        vcard.setPhotoType(QStringLiteral("image/png"));
        QVERIFY(bob.raw->client.sendPacket(vcard));
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(vcard.id()), Wait);
        QCOMPARE(bob.typeOf(vcard.id()), QStringLiteral("result"));
        // As a client without PEP tells of it: the hash in every presence.
        QXmppPresence presence;
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateValidPhoto);
        presence.setPhotoHash(QCryptographicHash::hash(picture, QCryptographicHash::Sha1));
        bob.raw->client.setClientPresence(presence);
        QTRY_COMPARE_WITH_TIMEOUT(
            centreOf(ann->userPicture(account(4).jid)), QColor(Qt::magenta), Wait);
        QVERIFY(QDir(cache.path()).entryList(QDir::Files).contains(sha1(picture)));
        // The same presence again fetches nothing.
        const int requests = ann->contactPictures().requestsSent(account(4).jid);
        presence.setStatusText(QStringLiteral("again"));
        bob.raw->client.setClientPresence(presence);
        QTRY_COMPARE_WITH_TIMEOUT(
            ann->userStatusText(account(4).jid), QStringLiteral("again"), Wait);
        QCOMPARE(ann->contactPictures().requestsSent(account(4).jid), requests);
    }

    // What the user chooses reaches a plain client through the vCard (with the user's name),
    // the hash in the presence, and PEP.
    void ourPictureIsReadThroughVCardAndPep()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        ann->setOwnNickname(QStringLiteral("Ann Example"));
        Contact bob = contact(5);
        QTRY_VERIFY_WITH_TIMEOUT(bob.raw->isConnected(), Wait);
        QSignalSpy ownChanged(ann.get(), &xmpp::XmppClient::ownPictureChanged);
        ann->setOwnPicture(pngOf(Qt::cyan, QSize(300, 200)));
        const QByteArray published = ann->ownPicture();
        QVERIFY(!published.isEmpty());
        const QImage shown = QImage::fromData(published);
        QCOMPARE(shown.size(), QSize(ui::AvatarImage::PublishedSide, 64));
        const QString hash = sha1(published);
        // Told in the presence once the server keeps it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QXmppPresence &p : bob.raw->presences) {
                    if (QXmppUtils::jidToBareJid(p.from()) == account(0).jid
                        && p.vCardUpdateType() == QXmppPresence::VCardUpdateValidPhoto
                        && QString::fromLatin1(p.photoHash().toHex()) == hash)
                        return true;
                }
                return false;
            }(),
            Wait);
        QVERIFY(ownChanged.size() >= 1);

        const QString vcardId
            = bob.ask(QStringLiteral("<vCard xmlns='vcard-temp'/>"), account(0).jid);
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(vcardId), Wait);
        QXmppVCardIq vcard;
        vcard.parse(bob.answers->of(vcardId));
        QCOMPARE(vcard.photo(), published);
        QCOMPARE(vcard.photoType(), QStringLiteral("image/png"));
        QCOMPARE(vcard.nickName(), QStringLiteral("Ann Example"));
        QCOMPARE(vcard.fullName(), QStringLiteral("Ann Example"));

        const QString metaId
            = bob.ask(QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items "
                                     "node='urn:xmpp:avatar:metadata'/></pubsub>"),
                account(0).jid);
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(metaId), Wait);
        const QDomElement info = bob.answers->of(metaId)
                                     .firstChildElement("pubsub")
                                     .firstChildElement("items")
                                     .firstChildElement("item")
                                     .firstChildElement("metadata")
                                     .firstChildElement("info");
        QCOMPARE(info.attribute("id"), hash);
        QCOMPARE(info.attribute("type"), QStringLiteral("image/png"));
        QCOMPARE(info.attribute("bytes").toInt(), published.size());
        const QString dataId
            = bob.ask(QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items "
                                     "node='urn:xmpp:avatar:data'><item id='%1'/></items></pubsub>")
                          .arg(hash),
                account(0).jid);
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(dataId), Wait);
        const QString data = bob.answers->of(dataId)
                                 .firstChildElement("pubsub")
                                 .firstChildElement("items")
                                 .firstChildElement("item")
                                 .firstChildElement("data")
                                 .text();
        QCOMPARE(QByteArray::fromBase64(data.toLatin1()), published);

        // Taken away: the presence says there is none, and so does the vCard.
        const int before = bob.raw->presences.size();
        const QString annAddress = account(0).jid + QLatin1Char('/') + ann->resource();
        ann->setOwnPicture(QByteArray());
        QVERIFY(ann->ownPicture().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = before; i < bob.raw->presences.size(); ++i) {
                    const QXmppPresence &p = bob.raw->presences.at(i);
                    if (p.from() == annAddress
                        && p.vCardUpdateType() == QXmppPresence::VCardUpdateNoPhoto)
                        return true;
                }
                return false;
            }(),
            Wait);
        const QString emptied
            = bob.ask(QStringLiteral("<vCard xmlns='vcard-temp'/>"), account(0).jid);
        QTRY_VERIFY_WITH_TIMEOUT(bob.answered(emptied), Wait);
        QXmppVCardIq after;
        after.parse(bob.answers->of(emptied));
        QVERIFY(after.photo().isEmpty());
        QCOMPARE(after.nickName(), QStringLiteral("Ann Example"));
    }

    // Between two copies of the program: one's picture shows in the other's lists.
    void aPictureCrossesBetweenTwoPrograms()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        auto bob = XmppTestClient::make(account(6));
        QVERIFY(XmppTestClient::signIn(*bob));
        bob->setOwnPicture(pngOf(Qt::darkGreen));
        QTRY_COMPARE_WITH_TIMEOUT(
            centreOf(ann->userPicture(account(6).jid)), QColor(Qt::darkGreen), Wait);
    }

    // The whole program: the picture shows in the main window's list.
    void theMainWindowShowsThePicture()
    {
        e2e::Program ann(account(0));
        QVERIFY(ann.client->isSignedIn());
        Contact cat = contact(7);
        QTRY_VERIFY_WITH_TIMEOUT(cat.raw->isConnected(), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(ann.onlineEntry(account(7).jid), Wait);
        QVERIFY(publish(cat, pngOf(Qt::red)));
        QTRY_VERIFY_WITH_TIMEOUT(!ann.onlineEntry(account(7).jid)
                                      ->data(app::ContactEntryDelegate::PictureRole)
                                      .value<QPixmap>()
                                      .isNull(),
            Wait);
    }

    // A server that keeps neither vCards nor PEP: the user signs in, hears that the picture is
    // kept nowhere, and the presence says that we cannot tell of a photo.
    void aServerWithoutPictureStorageBreaksNothing()
    {
        FakeXmppServer fake;
        fake.refused = QStringList { QStringLiteral("vcard-temp"),
            QStringLiteral("http://jabber.org/protocol/pubsub") };
        signin::Account details;
        details.jid = QStringLiteral("ann@localhost");
        details.host = QStringLiteral("127.0.0.1");
        details.port = fake.port();
        details.tls = signin::Account::Tls::Disabled;
        xmpp::XmppClient client(details, fake.password);
        QVERIFY(XmppTestClient::signIn(client));
        QVERIFY(fake.heardBytes().contains("<x xmlns=\"vcard-temp:x:update\"/>"));
        QSignalSpy problems(&client, &xmpp::XmppClient::problem);
        client.setOwnPicture(pngOf(Qt::red));
        QTRY_COMPARE(problems.size(), 1);
        QVERIFY(problems.first().first().toString().contains(QLatin1String("picture")));
        QVERIFY(client.ownPicture().isEmpty());
        QVERIFY(client.isSignedIn());
        // No presence named a photo the server does not keep.
        QVERIFY(!fake.heardBytes().contains("<photo>"));
    }

    // A picture that is no picture, or too large, is refused with the reason, and nothing goes.
    void aBadPictureIsRefused()
    {
        QTemporaryDir cache;
        auto ann = program(cache.path());
        QVERIFY(ann);
        QVERIFY(
            !failureOf([&] { ann->setOwnPicture(QByteArray("not a picture at all")); }).isEmpty());
        QVERIFY(ann->ownPicture().isEmpty());
    }
};

QTEST_MAIN(AvatarsTest)
#include "tst_avatars.moc"
