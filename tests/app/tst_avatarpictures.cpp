// Pictures (avatars) in the windows, with a scripted client: how one is read and bounded, the
// user's in Options, and contacts' in the main window's lists and the conversation's header.

#include "Controls.h"
#include "ScriptedBoxes.h"
#include "ScriptedClient.h"

#include "app/ContactEntryDelegate.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "conversations/ConversationWindow.h"
#include "messenger/StateCode.h"
#include "ui/AvatarImage.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace messenger;

namespace {

// Encodes a one-colour picture in memory: the image is saved through a QBuffer that writes into
// the returned byte array. PNG keeps the colour exactly, which the pixel comparisons below need;
// JPEG may shift it, so the JPEG pictures are compared by size alone.
QByteArray imageData(const QColor &colour, const QSize &size, const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

const QString Bob = QStringLiteral("bob@example.org");

} // namespace

// The first tests call ui::AvatarImage directly. The others give whole windows encoded bytes, as a
// file or a client would, and look at the label, list entry or header that results. Nothing is
// shared between tests: each builds its own data and windows.
class AvatarPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the bytes, the byte limit passed on to decode() and the size expected back. A
    // default QSize is -1 by -1 and so invalid, which is how a row says that the data must be
    // refused.
    void decodingIsBounded_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QSize>("decoded"); // invalid: refused
        const QSize none;
        QTest::newRow("png") << imageData(Qt::red, QSize(40, 40)) << ui::AvatarImage::MaxBytes
                             << QSize(40, 40);
        // The longer side is brought down to the 64 that the test passes: 400 by 200 times 64/400
        // gives 64 by 32. The 40 by 40 picture above fits already and must not be enlarged.
        QTest::newRow("jpeg scaled to fit") << imageData(Qt::red, QSize(400, 200), "JPEG")
                                            << ui::AvatarImage::MaxBytes << QSize(64, 32);
        QTest::newRow("empty") << QByteArray() << ui::AvatarImage::MaxBytes << none;
        QTest::newRow("no picture")
            << QByteArray("<html>hello</html>") << ui::AvatarImage::MaxBytes << none;
        QTest::newRow("an svg is no raster picture")
            << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>")
            << ui::AvatarImage::MaxBytes << none;
        // The same picture as in the first row, so the lower byte limit is the one thing that can
        // make the difference.
        QTest::newRow("more bytes than taken")
            << imageData(Qt::red, QSize(40, 40)) << qint64(100) << none;
        // 2049 by 2049 is 4,198,401 pixels. One flat colour packs into few bytes, and the limit
        // passed is the one for files, so the refusal has to come from the dimensions.
        QTest::newRow("more pixels than taken")
            << imageData(Qt::red, QSize(2049, 2049)) << ui::AvatarImage::MaxFileBytes << none;
        // Two pixels high, so the area stays small and the width alone is over its limit, by one
        // pixel.
        QTest::newRow("wider than taken")
            << imageData(Qt::red, QSize(ui::AvatarImage::MaxSide + 1, 2))
            << ui::AvatarImage::MaxFileBytes << none;
        // The first half stays, with the PNG signature in it. A check of the leading bytes would
        // still take this for a picture; the decoding itself has to notice that the rest is gone.
        QByteArray cut = imageData(Qt::red, QSize(40, 40));
        cut.chop(cut.size() / 2);
        QTest::newRow("cut short") << cut << ui::AvatarImage::MaxBytes << none;
    }

    void decodingIsBounded()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, maxBytes);
        QFETCH(QSize, decoded);
        QString why;
        const QImage image = ui::AvatarImage::decode(data, 64, maxBytes, &why);
        // A null QImage reports 0 by 0, which QSize counts as valid. It is turned into the invalid
        // size here so that it compares equal to what the refused rows expect.
        QCOMPARE(image.isNull() ? QSize() : image.size(), decoded);
        // A reason is given exactly when the picture is refused: one without the other fails the
        // row.
        QCOMPARE(why.isEmpty(), decoded.isValid());
    }

    // Whatever format goes in, PNG comes out, no larger than the published side. The size is
    // handed back through the second argument as well.
    void whatWePublishIsASmallPng()
    {
        QSize size;
        const QByteArray png
            = ui::AvatarImage::publishable(imageData(Qt::red, QSize(1000, 500), "JPEG"), &size);
        // The hex escape ends at the P, which is no hex digit, so this is the byte 0x89 followed
        // by the letters PNG.
        QVERIFY(png.startsWith("\x89PNG"));
        // 1000 by 500 is two to one, so the height has to be half of the side that the width is
        // brought down to.
        QCOMPARE(size, QSize(ui::AvatarImage::PublishedSide, ui::AvatarImage::PublishedSide / 2));
        // Decoding the bytes again checks the reported size against the picture really written.
        QCOMPARE(QImage::fromData(png).size(), size);
    }

    // --- Options ---------------------------------------------------------------------------

    void optionsChoosesShowsAndRemovesThePicture()
    {
        ScriptedContext s;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("me.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray chosen = imageData(Qt::blue, QSize(50, 50));
        file.write(chosen);
        // Closing writes out what QFile still buffers; the dialog opens the same path later and
        // has to find the whole picture.
        file.close();

        app::OptionsDialog w(s.context);
        auto *preview = control<QLabel>(w, "picturePreview");
        auto *choose = control<QPushButton>(w, "pictureButton");
        auto *remove = control<QPushButton>(w, "removePicture");
        QCOMPARE(choose->text(), QStringLiteral("&Picture..."));
        QVERIFY(!preview->accessibleName().isEmpty());
        QVERIFY(!choose->accessibleName().isEmpty());
        // None yet.
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!remove->isEnabled());
        // The first controls are where they were.
        QCOMPARE(control<QWidget>(w, "Frame1")->geometry(), QRect(8, 16, 329, 65));

        // The chooser takes the place of asking the user for a file, so the click returns at once
        // with the path.
        w.setPictureChooser([&](QWidget *) { return path; });
        choose->click();
        // The scripted client records the number of bytes, not the bytes. Equal to the file's
        // size, it shows that the file was passed on as it was read.
        QCOMPARE(s.client.callsOf(QStringLiteral("setOwnPicture")),
            QStringList { QStringLiteral("setOwnPicture(%1)").arg(chosen.size()) });
        QVERIFY(!preview->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(preview->pixmap(Qt::ReturnByValue).toImage().pixelColor(20, 20), QColor(Qt::blue));
        QVERIFY(remove->isEnabled());

        // Removing is the same client call with empty data, recorded as a size of 0.
        remove->click();
        QCOMPARE(s.client.calls().last(), QStringLiteral("setOwnPicture(0)"));
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(s.reporter.reasons.isEmpty());
    }

    void optionsSaysWhyAPictureIsRefused()
    {
        ScriptedContext s;
        // Set before the dialog exists, because the preview is expected to be filled as soon as it
        // has been constructed.
        s.client.setOwnPictureHeld(imageData(Qt::green, QSize(20, 20)));
        s.client.failOn(QStringLiteral("setOwnPicture"), 0, QStringLiteral("not a picture"));
        QTemporaryDir dir;
        app::OptionsDialog w(s.context);
        auto *preview = control<QLabel>(w, "picturePreview");
        QVERIFY(!preview->pixmap(Qt::ReturnByValue).isNull());
        // A file that is not there.
        w.usePictureFile(dir.filePath(QStringLiteral("missing.png")));
        QCOMPARE(s.reporter.reasons.size(), 1);
        QVERIFY(s.reporter.reasons.first().contains(QLatin1String("missing.png")));
        // The client refuses it: the user hears why, and the picture stays.
        const QString path = dir.filePath(QStringLiteral("bad.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("nothing");
        file.close();
        w.usePictureFile(path);
        QCOMPARE(s.reporter.reasons.last(), QStringLiteral("not a picture"));
        QVERIFY(!preview->pixmap(Qt::ReturnByValue).isNull());
        // Cancelled: nothing happens.
        w.setPictureChooser([](QWidget *) { return QString(); });
        w.onChoosePicture();
        // One call for three attempts: the missing file was reported without reaching the client,
        // the bad one was the call that failed, and the cancelled one ended before any.
        QCOMPARE(s.client.callsOf(QStringLiteral("setOwnPicture")).size(), 1);
    }

    // --- the lists and the conversation --------------------------------------------------

    void theListsShowContactsPictures()
    {
        ScriptedContext s;
        s.client.putContact(Bob, QStringLiteral("Bob"), StateCode::Online);
        s.client.putContact(
            QStringLiteral("cat@example.org"), QStringLiteral("Cat"), StateCode::Offline);
        app::MainWindow w(s.context);
        auto *list = control<QListWidget>(w, "ListOnline");
        QCOMPARE(list->count(), 1);
        QVERIFY(list->item(0)->data(app::ContactEntryDelegate::PictureRole).isNull());

        s.client.raisePictureChanged(Bob, imageData(Qt::red, QSize(64, 64)));
        const QPixmap picture
            = list->item(0)->data(app::ContactEntryDelegate::PictureRole).value<QPixmap>();
        QVERIFY(!picture.isNull());
        // Drawn at the end of the entry.
        w.show();
        // The entry needs its final geometry before a pixel in it can be looked up.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect row = list->visualItemRect(list->item(0));
        const QImage drawn = list->viewport()->grab().toImage();
        // Half a row's height in from the right edge, at mid-height. For a row 20 high that ends
        // at x 199, that is x 189, well inside a square picture drawn at the end.
        const QPoint inPicture(row.right() - row.height() / 2, row.center().y());
        // The grabbed image is in device pixels and the point in logical ones: with a ratio of 2,
        // (189, 10) is read at (378, 20).
        QCOMPARE(drawn.pixelColor(inPicture * drawn.devicePixelRatio()), QColor(Qt::red));

        // It goes with the contact into the other list, and away when they show none.
        s.client.raiseUserStateChanged(Bob, StateCode::Offline);
        auto *offlineList = control<QListWidget>(w, "ListOffline");
        // Cat is in the offline list too, so Bob's entry is found by the sign-in name it carries
        // and not by a row number.
        QListWidgetItem *moved = nullptr;
        for (int i = 0; i < offlineList->count(); ++i) {
            if (app::MainWindow::signinNameOf(offlineList->item(i)) == Bob)
                moved = offlineList->item(i);
        }
        QVERIFY(moved);
        QVERIFY(!moved->data(app::ContactEntryDelegate::PictureRole).value<QPixmap>().isNull());
        // The pointer found above is read again after this event, so the picture has to be taken
        // off the entry in place, without replacing the entry.
        s.client.raisePictureChanged(Bob, QByteArray());
        QVERIFY(moved->data(app::ContactEntryDelegate::PictureRole).isNull());
    }

    void theConversationHeaderShowsThePicture()
    {
        conversations::ConversationWindow w(Bob);
        w.setContactName(QStringLiteral("Bob"));
        // The window is not shown in this test, so isVisible() would be false throughout.
        // isHidden() tells whether the header itself was hidden.
        QVERIFY(w.contactHeader()->isHidden());
        w.setContactPicture(imageData(Qt::red, QSize(64, 64)));
        QVERIFY(!w.contactHeader()->isHidden());
        QVERIFY(!w.contactPicture()->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(w.contactPicture()->accessibleName(), QStringLiteral("Picture of Bob"));
        // Data that is no picture shows none, as does none.
        w.setContactPicture(QByteArray("junk"));
        QVERIFY(w.contactHeader()->isHidden());
        // Shown again first; otherwise the header would still be hidden from the junk, and the
        // empty data would prove nothing.
        w.setContactPicture(imageData(Qt::red, QSize(64, 64)));
        w.setContactPicture(QByteArray());
        QVERIFY(w.contactHeader()->isHidden());
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(AvatarPicturesTest)
#include "tst_avatarpictures.moc"
