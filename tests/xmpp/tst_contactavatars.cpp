// Contacts' pictures without a network: a scripted server answers the requests, so that what is
// fetched, checked, kept and shown can be told exactly; and the wire formats of our own.

#include "WireRoundTrip.h"

#include "ui/AvatarImage.h"
#include "xmpp/AvatarCache.h"
#include "xmpp/AvatarIq.h"
#include "xmpp/ContactAvatars.h"
#include "xmpp/NamespacedXml.h"
#include "xmpp/PresenceMapping.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>
#include <QXmppPresence.h>
#include <QXmppVCardIq.h>

using namespace xmpp;

namespace {

// PNG loses nothing and the image is one plain colour, so equal arguments give equal bytes and the
// same hash, which lets a table row and a test build the same picture separately. Plain colour
// also keeps files small even with millions of pixels.
QByteArray pngOf(const QColor &colour, const QSize &size = QSize(40, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// 40 lower-case hex digits, the form used for item ids and file names. It does not go through
// AvatarCache::hashOf(), so comparing file names with it checks the cache's own naming.
QString sha1(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// The text as QXmlStreamWriter produces it, with double quotes and attributes in the order
// written. The tests search it for literal pieces, so a changed attribute order would fail them.
QString xmlOf(const QXmppStanza &stanza)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    stanza.toXml(&writer);
    return QString::fromUtf8(xml);
}

// The surrounding stream element supplies the jabber:client namespace, which a stanza inherits.
// The stanza is therefore the first child of the document element. Callers hold the document in a
// variable while they use its elements.
QDomDocument parsed(const QString &xml)
{
    QDomDocument document;
    parseNamespaced(document,
        QStringLiteral("<stream xmlns='jabber:client'>") + xml + QStringLiteral("</stream>"));
    return document;
}

// The item id and the data are given separately, so a test can send the wrong picture under the
// right id. The id of the iq plays no part in ScriptedServer::answer(), which picks a request by
// its index.
QString dataAnswer(const QString &id, const QString &itemId, const QByteArray &data)
{
    return QStringLiteral("<iq type='result' id='%1'><pubsub "
                          "xmlns='http://jabber.org/protocol/pubsub'><items "
                          "node='urn:xmpp:avatar:data'><item id='%2'><data "
                          "xmlns='urn:xmpp:avatar:data'>%3</data></item></items></pubsub></iq>")
        .arg(id, itemId, QString::fromLatin1(data.toBase64()));
}

// The info goes in as markup, unescaped, so a test can pass no, one or several info elements. An
// empty string gives a metadata element with nothing in it.
QString metadataEvent(const QString &from, const QString &info)
{
    return QStringLiteral("<message from='%1' to='ann@localhost'><event "
                          "xmlns='http://jabber.org/protocol/pubsub#event'><items "
                          "node='urn:xmpp:avatar:metadata'><item id='x'><metadata "
                          "xmlns='urn:xmpp:avatar:metadata'>%2</metadata></item></items></event>"
                          "</message>")
        .arg(from, info);
}

// A negative size stands for the true one: 120 bytes of data are announced as bytes='120'. Any
// other value is announced as given, even if it is wrong.
QString infoOf(const QByteArray &data, qint64 bytes = -1)
{
    return QStringLiteral("<info id='%1' bytes='%2' type='image/png'/>")
        .arg(sha1(data))
        .arg(bytes < 0 ? data.size() : bytes);
}

// Answers the requests of ContactAvatars as a server would, when the test says so.
struct ScriptedServer
{
    struct Request
    {
        QString to;
        QString xml;
        // Held until the test calls answer(). A request left alone is still on its way as far as
        // ContactAvatars can tell, which is how the tests create overlapping announcements.
        IqRequests::Reply reply;
    };
    QVector<Request> requests;
    QStringList contacts { QStringLiteral("bob@localhost"), QStringLiteral("cat@localhost") };

    // True tells the caller that the request went out. The function points to this object, so the
    // tests declare the server before the ContactAvatars that uses it.
    ContactAvatars::Request sender()
    {
        return [this](const QXmppIq &iq, IqRequests::Reply reply) {
            // The stanza is kept as text because it is only lent for the call, while the tests
            // look at it later.
            requests.append({ iq.to(), xmlOf(iq), std::move(reply) });
            return true;
        };
    }
    // Looks at the list on each call. Bob and cat are in it; eve, used as the stranger, is not.
    ContactAvatars::Knows knows()
    {
        return [this](const QString &jid) { return contacts.contains(jid); };
    }
    // Answers request `index` with `xml` (an <iq/>).
    void answer(int index, const QString &xml)
    {
        const QDomDocument document = parsed(xml);
        requests[index].reply(document.documentElement().firstChildElement());
    }
};

} // namespace

// The fetching tests share one course: an announcement comes in by announce(), handleStanza() or
// presenceReceived(), a request may appear in the server's list, the test answers it by index, and
// pictureOf() tells what would be shown. They build their objects anew, so what one test fetched
// is unknown to the next.
class ContactAvatarsTest : public QObject
{
    Q_OBJECT

private slots:
    // --- the cache -----------------------------------------------------------------------

    void hashesAreTheOnlyNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("sha-1") << sha1("x") << true;
        // Refused here because a file name has one spelling only. Ids from the wire are put in
        // lower case earlier, as the "upper case id" row of the metadata test shows.
        QTest::newRow("upper case") << sha1("x").toUpper() << false;
        QTest::newRow("short") << sha1("x").left(39) << false;
        QTest::newRow("long") << sha1("x") + QStringLiteral("0") << false;
        QTest::newRow("path") << QStringLiteral("../../../../../../etc/passwd0000000000000")
                              << false;
        // Two characters are replaced by two others, so the length is still 40 and a length check
        // alone would let this through. The slash has to be what refuses it.
        QTest::newRow("slash in it") << QStringLiteral("a/") + sha1("x").mid(2) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void hashesAreTheOnlyNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QCOMPARE(AvatarCache::isHash(name), taken);
    }

    void theCacheKeepsByHashAndChecksWhatItReads()
    {
        QTemporaryDir dir;
        // This folder does not exist yet, so the cache has to create it, which also makes its
        // permissions the cache's own choice.
        const QString folder = dir.filePath(QStringLiteral("pictures"));
        AvatarCache cache(folder);
        const QByteArray picture = pngOf(Qt::red);
        QVERIFY(cache.store(picture));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList { sha1(picture) });
        // Masks out everything but the read rights of group and others and expects nothing left:
        // only the owner may read the folder.
        QCOMPARE(QFile::permissions(folder) & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());
        QCOMPARE(cache.load(sha1(picture)), picture);
        // Nothing is found by a name that is not a hash.
        QVERIFY(cache.load(QStringLiteral("../pictures/") + sha1(picture)).isEmpty());

        // A file changed on disk is no longer the picture: dropped, not shown.
        QFile file(QDir(folder).filePath(sha1(picture)));
        // The new content is a valid picture under the old name. Only hashing the content again on
        // load can tell that it is not the one asked for.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pngOf(Qt::blue));
        file.close();
        QVERIFY(cache.load(sha1(picture)).isEmpty());
        QVERIFY(!file.exists());

        // Too large to be a picture here: not kept.
        QVERIFY(!cache.store(QByteArray(ui::AvatarImage::MaxBytes + 1, 'x')));
        // No folder: nothing kept, nothing found.
        AvatarCache none;
        // A cache made without a folder turns every picture down without any other effect. Later
        // tests use one when a picture must not be found on disk.
        QVERIFY(!none.store(picture));
        QVERIFY(none.load(sha1(picture)).isEmpty());
    }

    void theCacheKeepsTheNewestPictures()
    {
        QTemporaryDir dir;
        AvatarCache cache(dir.path());
        QByteArray first;
        for (int i = 0; i < AvatarCache::MaxFiles + 5; ++i) {
            // Not an image at all: store() limits the size but does not look at the content, so
            // short texts do for filling the folder.
            const QByteArray data = "picture " + QByteArray::number(i);
            QVERIFY(cache.store(data));
            QFile file(QDir(dir.path()).filePath(AvatarCache::hashOf(data)));
            // Older by the minute, as if kept over a long time.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Files written within moments of each other could carry the same time, leaving no
            // clear oldest. Picture 0 is dated 2000 minutes back, picture 1 1999 minutes, and so
            // on, so the order of age is the order of storing.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60 * (i - 2000)),
                QFileDevice::FileModificationTime));
        }
        const QStringList kept = QDir(dir.path()).entryList(QDir::Files);
        // Fewer than the limit, not exactly the limit: when the cache clears out, it removes more
        // than the surplus, so it need not do so again at the very next picture.
        QVERIFY(kept.size() < AvatarCache::MaxFiles);
        QVERIFY(!kept.contains(AvatarCache::hashOf("picture 0")));
        // The loop ends at MaxFiles + 4, so this is the last picture stored and the newest by
        // date.
        QVERIFY(kept.contains(
            AvatarCache::hashOf("picture " + QByteArray::number(AvatarCache::MaxFiles + 4))));
    }

    // --- the wire ------------------------------------------------------------------------

    void metadataNamesOnePicture_data()
    {
        QTest::addColumn<QString>("infos");
        QTest::addColumn<QString>("hash"); // "none": nothing readable
        const QString a = sha1("a");
        const QString b = sha1("b");
        QTest::newRow("one") << QStringLiteral("<info id='%1' bytes='10' type='image/png'/>").arg(a)
                             << a;
        // The PNG stands second, so taking the first entry would give the wrong hash: the type
        // decides, not the position.
        QTest::newRow("the png of two")
            << QStringLiteral("<info id='%1' bytes='10' type='image/jpeg'/><info id='%2' "
                              "bytes='10' type='image/png'/>")
                   .arg(a, b)
            << b;
        // An empty hash is expected here and in the next row: an entry that cannot be used counts
        // as no picture, not as an error.
        QTest::newRow("at a url is not fetched")
            << QStringLiteral("<info id='%1' bytes='10' type='image/png' url='http://x/a'/>").arg(a)
            << QString();
        QTest::newRow("an id that is no hash")
            << QStringLiteral("<info id='../../x' bytes='10' type='image/png'/>") << QString();
        // The id is expected back in lower case, the only spelling AvatarCache::isHash() accepts.
        QTest::newRow("upper case id")
            << QStringLiteral("<info id='%1' bytes='10' type='image/png'/>").arg(a.toUpper()) << a;
        QTest::newRow("empty: none") << QString() << QString();
    }

    void metadataNamesOnePicture()
    {
        QFETCH(QString, infos);
        QFETCH(QString, hash);
        const QDomDocument document = parsed(metadataEvent(QStringLiteral("bob@localhost"), infos));
        const QDomElement message = document.documentElement().firstChildElement();
        QVERIFY(AvatarIq::isMetadataEvent(message));
        const auto announced = AvatarIq::readMetadata(AvatarIq::metadataOfEvent(message));
        // Holds for every row, those without a usable picture included. That the contact has none
        // is an answer in itself, different from metadata that could not be read.
        QVERIFY(announced);
        QCOMPARE(announced->hash, hash);
    }

    void dataIsBoundedBeforeItIsDecoded_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("taken");
        QTest::newRow("small") << 1000 << true;
        // The bound counts decoded bytes. In base64 this picture takes about a third more
        // characters, so comparing the length of the text with MaxBytes would wrongly refuse it.
        QTest::newRow("at the bound") << int(ui::AvatarImage::MaxBytes) << true;
        // One byte more need not make the text longer: 1000 and 1001 bytes both take 1336
        // characters in base64. The padding or the decoded size has to be looked at as well.
        QTest::newRow("past it") << int(ui::AvatarImage::MaxBytes) + 1 << false;
        QTest::newRow("far past it") << int(ui::AvatarImage::MaxBytes) * 4 << false;
    }

    void dataIsBoundedBeforeItIsDecoded()
    {
        QFETCH(int, bytes);
        QFETCH(bool, taken);
        // These bytes are no image, and the readers take them all the same. Whether data can be
        // decoded as a picture is checked after this stage.
        const QByteArray data(bytes, 'p');
        const QDomDocument pep = parsed(dataAnswer(QStringLiteral("1"), sha1(data), data));
        QCOMPARE(!AvatarIq::readData(pep.documentElement().firstChildElement(), sha1(data),
                     ui::AvatarImage::MaxBytes)
                      .isEmpty(),
            taken);
        // A vCard photo comes without an id, so its reader gets only the bound. Comparing it with
        // the announced hash is left to the caller.
        const QDomDocument vcard = parsed(
            QStringLiteral("<iq type='result' id='2'><vCard xmlns='vcard-temp'><PHOTO><TYPE>"
                           "image/png</TYPE><BINVAL>%1</BINVAL></PHOTO></vCard></iq>")
                .arg(QString::fromLatin1(data.toBase64())));
        QCOMPARE(!AvatarIq::readVCardPhoto(
                     vcard.documentElement().firstChildElement(), ui::AvatarImage::MaxBytes)
                      .isEmpty(),
            taken);
    }

    void ourPublishingIsDataThenMetadata()
    {
        const QByteArray png = pngOf(Qt::red);
        const QString data = xmlOf(AvatarIq::publishData(png));
        QVERIFY(data.contains(QStringLiteral("<publish node=\"urn:xmpp:avatar:data\">")));
        QVERIFY(data.contains(QStringLiteral("<item id=\"%1\">").arg(sha1(png))));
        QVERIFY(data.contains(QString::fromLatin1(png.toBase64())));
        // The size is the caller's word: the picture is really 40 by 40, and the metadata must
        // still repeat the 40 by 30 given here.
        const QString metadata = xmlOf(AvatarIq::publishMetadata(png, QSize(40, 30)));
        QVERIFY(metadata.contains(QStringLiteral("node=\"urn:xmpp:avatar:metadata\"")));
        QVERIFY(metadata.contains(QStringLiteral("<info bytes=\"%1\" id=\"%2\" type=\"image/png\" "
                                                 "width=\"40\" height=\"30\"/>")
                                      .arg(png.size())
                                      .arg(sha1(png))));
        // Taken away: metadata with no picture in it.
        const QString none = xmlOf(AvatarIq::publishNoPicture());
        QVERIFY(none.contains(QStringLiteral("<metadata xmlns=\"urn:xmpp:avatar:metadata\"/>")));
    }

    // XEP-0153: our presences say which photo our vCard holds, none, or that we cannot tell.
    void thePresenceNamesOurPhoto_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<QString>("element");
        const QByteArray png = pngOf(Qt::green);
        QTest::newRow("a photo") << true << png
                                 << QStringLiteral(
                                        "<x xmlns=\"vcard-temp:x:update\"><photo>%1</photo></x>")
                                        .arg(sha1(png));
        // Known but empty gives an empty photo element, which tells others to drop the picture
        // they have. In the last row the photo element is missing altogether, which tells them
        // nothing about it.
        QTest::newRow("none") << true << QByteArray()
                              << QStringLiteral("<x xmlns=\"vcard-temp:x:update\"><photo/></x>");
        QTest::newRow("vCard not read")
            << false << QByteArray() << QStringLiteral("<x xmlns=\"vcard-temp:x:update\"/>");
    }

    void thePresenceNamesOurPhoto()
    {
        QFETCH(bool, known);
        QFETCH(QByteArray, photo);
        QFETCH(QString, element);
        QXmppPresence presence = PresenceMapping::presenceFor(2, QStringLiteral("Ann"));
        // Takes the photo itself, not its hash, and computes the hash for the presence from it.
        PresenceMapping::setPhoto(presence, known, photo);
        QVERIFY2(xmlOf(presence).contains(element), qPrintable(xmlOf(presence)));
        // And a contact's presence is read the same way.
        ScriptedServer server;
        AvatarCache cache;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        presence.setFrom(QStringLiteral("bob@localhost/phone"));
        // Goes through XML and back, so what is read is what a contact would really receive and
        // not fields left over in the object.
        avatars.presenceReceived(overTheWire(presence));
        QCOMPARE(server.requests.size(), photo.isEmpty() ? 0 : 1);
        if (!photo.isEmpty()) {
            // The presence came from bob's phone, but the request goes to the bare address: the
            // vCard belongs to the account, not to one device.
            QCOMPARE(server.requests.first().to, QStringLiteral("bob@localhost"));
            QVERIFY(server.requests.first().xml.contains(QStringLiteral("vcard-temp")));
        }
    }

    // --- fetching --------------------------------------------------------------------------

    void aPictureIsShownOnlyWhenItIsItsHash_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the picture") << pngOf(Qt::red) << true;
        // A perfectly good image that is not the announced one. Decoding would succeed, so the
        // hash alone has to refuse it.
        QTest::newRow("another picture") << pngOf(Qt::blue) << false;
        QTest::newRow("no picture") << QByteArray("hello") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }

    void aPictureIsShownOnlyWhenItIsItsHash()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, shown);
        QTemporaryDir dir;
        AvatarCache cache(dir.path());
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        QSignalSpy changed(&avatars, &ContactAvatars::changed);
        // Built again here rather than taken from the row. It equals the first row's data byte for
        // byte, so only that row matches the announced hash.
        const QByteArray announced = pngOf(Qt::red);
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep,
            sha1(announced), announced.size());
        // The request is made within announce() itself, and the answer below is likewise handled
        // before the call returns, so the test never has to wait.
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(server.requests.first().xml.contains(
            QStringLiteral("<item id=\"%1\"/>").arg(sha1(announced))));
        // The data item carries the announced id, whatever its data.
        server.answer(0, dataAnswer(QStringLiteral("1"), sha1(announced), sent));
        QCOMPARE(!avatars.pictureOf(QStringLiteral("bob@localhost")).isEmpty(), shown);
        QCOMPARE(changed.size(), shown ? 1 : 0);
        // A refused picture must not reach the disk either, or a later run would load it from
        // there.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
            shown ? QStringList { sha1(announced) } : QStringList());
        // Not asked again this session.
        avatars.announce(
            QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(announced));
        // Applies to both outcomes: a shown picture is already held, and a refused one is
        // remembered as tried, so announcing it again cannot cause endless requests.
        QCOMPARE(server.requests.size(), 1);
    }

    void boundsKeepLargePicturesOut_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<qint64>("announcedBytes");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("shown");
        const QByteArray small = pngOf(Qt::red);
        QTest::newRow("small") << small << qint64(small.size()) << 1 << true;
        // The picture itself is small and would pass. The announced size alone prevents the
        // request, so zero requests are expected.
        QTest::newRow("announced too large")
            << small << qint64(ui::AvatarImage::MaxBytes + 1) << 0 << false;
        // A few KB that claim more pixels than are decoded.
        QTest::newRow("too many pixels")
            << pngOf(Qt::red, QSize(4000, 1100)) << qint64(0) << 1 << false;
        // Hardly any pixels in all, but one side is a single pixel too long: the limit on a side
        // holds apart from the limit on the area.
        QTest::newRow("too wide") << pngOf(Qt::red, QSize(ui::AvatarImage::MaxSide + 1, 1))
                                  << qint64(0) << 1 << false;
        QTest::newRow("large but within")
            << pngOf(Qt::red, QSize(1000, 1000)) << qint64(0) << 1 << true;
    }

    void boundsKeepLargePicturesOut()
    {
        QFETCH(QByteArray, picture);
        QFETCH(qint64, announcedBytes);
        QFETCH(int, requests);
        QFETCH(bool, shown);
        // Makes sure that the byte limit is not what refuses the rows with too many pixels or too
        // long a side.
        QVERIFY(picture.size() <= ui::AvatarImage::MaxBytes);
        AvatarCache cache;
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep,
            sha1(picture), announcedBytes);
        QCOMPARE(server.requests.size(), requests);
        if (requests > 0)
            server.answer(0, dataAnswer(QStringLiteral("1"), sha1(picture), picture));
        // What pictureOf() returns is not the fetched data but a version made for showing, which
        // is measured below.
        const QByteArray small = avatars.pictureOf(QStringLiteral("bob@localhost"));
        QCOMPARE(!small.isEmpty(), shown);
        if (shown) {
            // What the windows get is small, whatever came.
            const QImage image = QImage::fromData(small);
            QVERIFY(image.width() <= 2 * ui::AvatarImage::ShownSide);
            QVERIFY(image.height() <= 2 * ui::AvatarImage::ShownSide);
        }
    }

    void strangersAreNotAsked()
    {
        AvatarCache cache;
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        const QByteArray picture = pngOf(Qt::red);
        const QDomDocument event
            = parsed(metadataEvent(QStringLiteral("eve@localhost"), infoOf(picture)));
        // Taken (it is no text), and nothing asked.
        QVERIFY(avatars.handleStanza(event.documentElement().firstChildElement()));
        QXmppPresence presence;
        presence.setFrom(QStringLiteral("eve@localhost/x"));
        // Both the type and the hash are needed for the presence to name a photo. The hash is the
        // raw 20-byte digest here, and QXmpp writes it as hex.
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateValidPhoto);
        presence.setPhotoHash(QCryptographicHash::hash(picture, QCryptographicHash::Sha1));
        avatars.presenceReceived(presence);
        // A contact's notification from a full address is no PEP service's.
        const QDomDocument forged
            = parsed(metadataEvent(QStringLiteral("bob@localhost/res"), infoOf(picture)));
        // Bob is a contact, so here it is the resource in the address that rules the notification
        // out. It still counts as handled and goes no further.
        QVERIFY(avatars.handleStanza(forged.documentElement().firstChildElement()));
        QVERIFY(server.requests.isEmpty());
        QVERIFY(avatars.pictureOf(QStringLiteral("eve@localhost")).isEmpty());
    }

    void eachPictureIsFetchedOnce()
    {
        QTemporaryDir dir;
        AvatarCache cache(dir.path());
        ScriptedServer server;
        const QByteArray picture = pngOf(Qt::red);
        {
            // The inner block ends this object's life before the next one is made, so what it held
            // in memory is gone and only the folder can supply the picture afterwards.
            ContactAvatars avatars(server.sender(), server.knows(), cache);
            const QDomDocument event
                = parsed(metadataEvent(QStringLiteral("bob@localhost"), infoOf(picture)));
            QVERIFY(avatars.handleStanza(event.documentElement().firstChildElement()));
            // Told again while the request is on its way: still one.
            QVERIFY(avatars.handleStanza(event.documentElement().firstChildElement()));
            QCOMPARE(server.requests.size(), 1);
            QCOMPARE(server.requests.first().to, QStringLiteral("bob@localhost"));
            server.answer(0, dataAnswer(QStringLiteral("1"), sha1(picture), picture));
            QVERIFY(!avatars.pictureOf(QStringLiteral("bob@localhost")).isEmpty());
            // Another contact with the same picture: nothing to fetch.
            avatars.announce(
                QStringLiteral("cat@localhost"), ContactAvatars::Source::VCard, sha1(picture));
            // Bob's picture was announced by PEP and cat's by a vCard. Pictures are recognised by
            // their hash, whatever the source or the contact.
            QCOMPARE(server.requests.size(), 1);
            QCOMPARE(avatars.pictureOf(QStringLiteral("cat@localhost")),
                avatars.pictureOf(QStringLiteral("bob@localhost")));
        }
        // The next run finds it on disk.
        ContactAvatars later(server.sender(), server.knows(), cache);
        later.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(picture));
        // The server is the same one as before, with its one old request still listed. A count of
        // 1 therefore means that the new object asked for nothing.
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(!later.pictureOf(QStringLiteral("bob@localhost")).isEmpty());
    }

    // A request that met its deadline (or an error) shows nothing and is not made again this
    // session; the next session may try once more.
    void aFailedFetchIsNotRepeated()
    {
        AvatarCache cache;
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        const QByteArray picture = pngOf(Qt::red);
        avatars.announce(
            QStringLiteral("bob@localhost"), ContactAvatars::Source::VCard, sha1(picture));
        QCOMPARE(server.requests.size(), 1);
        server.answer(0,
            QStringLiteral("<iq type='error' id='1'><error type='wait'><remote-server-timeout "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
        QVERIFY(avatars.pictureOf(QStringLiteral("bob@localhost")).isEmpty());
        avatars.announce(
            QStringLiteral("bob@localhost"), ContactAvatars::Source::VCard, sha1(picture));
        QCOMPARE(server.requests.size(), 1);
        // Forgets which pictures were tried without success, as at the start of a new session.
        // Without this call the announcement below would be ignored like the one before.
        avatars.startOver();
        avatars.announce(
            QStringLiteral("bob@localhost"), ContactAvatars::Source::VCard, sha1(picture));
        QCOMPARE(server.requests.size(), 2);
    }

    // One request per contact at a time: a contact who announces picture after picture gets
    // the newest fetched once the request on its way is answered.
    void oneRequestPerContactAtATime()
    {
        AvatarCache cache;
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        const QByteArray first = pngOf(Qt::red);
        const QByteArray second = pngOf(Qt::green);
        const QByteArray third = pngOf(Qt::blue);
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(first));
        avatars.announce(
            QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(second));
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(third));
        QCOMPARE(server.requests.size(), 1);
        // The answer is correct and matches its hash, but it comes after bob has announced
        // something else. Arriving whole is not enough: it also has to be the picture wanted now.
        server.answer(0, dataAnswer(QStringLiteral("1"), sha1(first), first));
        // The first is no longer what they show; the newest is asked for.
        QVERIFY(avatars.pictureOf(QStringLiteral("bob@localhost")).isEmpty());
        // Two requests for three announcements: the second picture was overtaken while the first
        // was on its way, so it is never asked for.
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(server.requests.last().xml.contains(sha1(third)));
        server.answer(1, dataAnswer(QStringLiteral("2"), sha1(third), third));
        const QImage shown = QImage::fromData(avatars.pictureOf(QStringLiteral("bob@localhost")));
        // Scaling a picture of one colour leaves the colour as it is, so a single pixel tells
        // which of the three is shown.
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::blue));
    }

    // A contact whose PEP metadata names a picture shows that one, whatever their presences
    // say; once their metadata names none, their presences count again.
    void pepComesBeforeThePresence()
    {
        AvatarCache cache;
        ScriptedServer server;
        ContactAvatars avatars(server.sender(), server.knows(), cache);
        const QByteArray pep = pngOf(Qt::red);
        const QByteArray vcard = pngOf(Qt::blue);
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, sha1(pep));
        server.answer(0, dataAnswer(QStringLiteral("1"), sha1(pep), pep));
        QXmppPresence presence;
        presence.setFrom(QStringLiteral("bob@localhost/old"));
        presence.setVCardUpdateType(QXmppPresence::VCardUpdateValidPhoto);
        presence.setPhotoHash(QCryptographicHash::hash(vcard, QCryptographicHash::Sha1));
        avatars.presenceReceived(presence);
        // Still just the PEP request: the presence names a different, valid photo, but it causes
        // no fetch while a PEP picture is in force.
        QCOMPARE(server.requests.size(), 1);
        // An empty hash is how a source says that it has no picture, the same value readMetadata()
        // gives for empty metadata.
        avatars.announce(QStringLiteral("bob@localhost"), ContactAvatars::Source::Pep, QString());
        // Withdrawing the picture takes it away at once, and the vCard photo cannot stand in yet
        // because it was never fetched.
        QVERIFY(avatars.pictureOf(QStringLiteral("bob@localhost")).isEmpty());
        // The very presence that was passed over before now leads to a request, so it is the
        // withdrawn metadata that makes the difference.
        avatars.presenceReceived(presence);
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(server.requests.last().xml.contains(QStringLiteral("vcard-temp")));
    }
};

// Supplies main(), which runs the slots. The moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ContactAvatarsTest)
#include "tst_contactavatars.moc"
