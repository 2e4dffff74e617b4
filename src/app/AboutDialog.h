#pragma once

#include <QWidget>

namespace app {

// The About window: fixed texts only.
class AboutDialog : public QWidget
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // The window's title, which the main window's Help menu names it by.
    static QString title();
    // The company's home page, which this window shows and the Options window points to.
    static QString homePage();
};

} // namespace app
