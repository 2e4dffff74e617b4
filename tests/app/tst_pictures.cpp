/*
 * Checks that a picture asked for by name comes back at exactly the wanted size and is not blank,
 * that an unknown name gives a null pixmap, and that the window icon serves small and large sizes.
 */
#include "ui/Pictures.h"

#include <QImage>
#include <QTest>

class PicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void everyPictureRenders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << "logo" << QSize(160, 140);
        // The same picture in another shape, taller than wide, so the result must follow the
        // requested size and not fixed proportions.
        QTest::newRow("logo stretched") << "logo" << QSize(121, 159);
        QTest::newRow("banner") << "banner" << QSize(237, 50);
        for (const char *tool : { "pointer", "line", "circle", "rect", "freehand", "erase" })
            QTest::newRow(tool) << tool << QSize(49, 41);
        QTest::newRow("icon") << "vantry-messenger" << QSize(32, 32);
    }

    void everyPictureRenders()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QPixmap pixmap = ui::picture(name, size);
        QCOMPARE(pixmap.size(), size);
        // Something was drawn: not every pixel is still transparent.
        const QImage image = pixmap.toImage();
        bool drawn = false;
        // Both loops also stop on drawn, so the scan ends at the first pixel that is not fully
        // transparent.
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        }
        QVERIFY(drawn);
    }

    void unknownPictureIsNull()
    {
        QVERIFY(ui::picture(QStringLiteral("nothing"), { 10, 10 }).isNull());
    }

    void windowIconHasSmallAndLargeSizes()
    {
        const QIcon icon = ui::windowIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(16, 16).size(), QSize(16, 16));
        // QIcon may return a smaller pixmap than requested, so this checks that the large size is
        // really available.
        QCOMPARE(icon.pixmap(256, 256).size(), QSize(256, 256));
    }
};

QTEST_MAIN(PicturesTest)
#include "tst_pictures.moc"
