// The baseline of start-up: a bare Qt Widgets window with a picture and a few labels, to its
// first paint.

#include "FirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QPixmap picture(160, 120);
    picture.fill(Qt::darkBlue);
    auto *logo = new QLabel;
    logo->setPixmap(picture);
    layout->addWidget(logo);
    for (const char *text : { "Product", "Version " VANTRY_VERSION, "Licensed to", "Copyright" })
        layout->addWidget(new QLabel(QLatin1String(text)));
    window.show();
    FirstPaint watch(&window, "startup.baseline.first_paint_ms");
    return application.exec();
}
