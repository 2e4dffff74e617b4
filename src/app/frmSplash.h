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
class frmSplash : public QWidget
{
    Q_OBJECT

public:
    explicit frmSplash(std::function<void()> handOver, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void Timer1_Timer();
    void handOverOnce();

    std::function<void()> m_handOver;
    bool m_handedOver = false;

    QFrame *Frame1;
    QLabel *imgLogo;
    QLabel *lblCompany;
    QLabel *lblProductName;
    QLabel *lblCompanyProduct;
    QLabel *lblVersion;
    QLabel *lblWarning;
    QLabel *lblLicenseTo;
    QLabel *lblCopyright;
    QLabel *lblCompanyNotice;
    QTimer *Timer1;
};

// The version the splash shows: "Version " and major.minor.revision of `version`, each in plain
// decimal (missing parts count as 0).
QString splashVersionText(const QString &version);

} // namespace app
