#include "FailureReporter.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

void QtFailureReporter::report(const QString &reason)
{
    if (m_box) {
        if (reason == m_lastReason) {
            ++m_repeats;
            m_box->setText(QObject::tr("%1\n\n(%n more time(s))", nullptr, m_repeats).arg(reason));
        } else {
            m_box->setText(m_box->text() + QLatin1Char('\n') + reason);
        }
        m_lastReason = reason;
        return;
    }
    m_lastReason = reason;
    m_repeats = 0;
    m_box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), reason,
                            QMessageBox::Ok, QApplication::activeWindow());
    m_box->setTextFormat(Qt::PlainText);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setWindowModality(Qt::NonModal);
    m_box->show();
}

} // namespace ui
