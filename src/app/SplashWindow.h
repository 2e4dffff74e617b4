#pragma once

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QTimer;

namespace app {

// The splash window. After two seconds, or at once on a click on its margin or a key that
// types a character, it calls `handOver` (which shows the main window) and closes for good.
// It deletes itself when it closes.
class SplashWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SplashWindow(std::function<void()> handOver, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void onTimer();
    void handOverOnce();

    std::function<void()> m_handOver;
    bool m_handedOver = false;

    QFrame *m_frame;
    QLabel *m_logo;
    QLabel *m_company;
    QLabel *m_productName;
    QLabel *m_companyProduct;
    QLabel *m_version;
    QLabel *m_warning;
    QLabel *m_licensedTo;
    QLabel *m_copyright;
    QLabel *m_companyNotice;
    QTimer *m_timer;
};

// The version the splash shows: "Version " and major.minor.revision of `version`, each in plain
// decimal (missing parts count as 0).
QString splashVersionText(const QString &version);

} // namespace app
