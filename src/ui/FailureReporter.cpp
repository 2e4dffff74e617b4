/*
 * Collects failure reasons as counted lines and shows them in one non-modal message box, rewriting
 * its text while it is open.
 */
#include "FailureReporter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace ui {

void QtFailureReporter::report(const QString &reason)
{
    // The box deletes itself on closing, which nulls the QPointer; the next failure then starts a
    // fresh list.
    if (!m_box)
        m_lines.clear();
    // Only the last line is compared: A, A, B, A shows as "A (2 times)", "B", "A".
    if (!m_lines.isEmpty() && m_lines.last().reason == reason)
        ++m_lines.last().times;
    else
        m_lines.append({ reason, 1 });
    if (m_box) {
        m_box->setText(text());
        return;
    }
    m_box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text(),
        QMessageBox::Ok, QApplication::activeWindow());
    m_box->setTextFormat(Qt::PlainText);
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setWindowModality(Qt::NonModal);
    m_box->show();
}

QString QtFailureReporter::text() const
{
    QStringList shown;
    for (const Line &line : m_lines) {
        shown.append(line.times == 1
                ? line.reason
                : QCoreApplication::translate("ui::QtFailureReporter", "%1 (%2 times)")
                      .arg(line.reason, QString::number(line.times)));
    }
    return shown.join(QLatin1Char('\n'));
}

} // namespace ui
