/*
 * Runs the modal dialogs and turns their results into plain values. The message boxes share one
 * helper that builds the box on the stack, forces plain text and blocks until it is answered.
 */
#include "MessageBoxes.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

namespace ui {

namespace {

QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Left at the default, Qt would guess the format and could render markup inside a contact's
    // name.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

std::optional<QString> MessageBoxes::askText(
    QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    // QInputDialog has no text format setter of its own, so its labels are changed directly, after
    // setLabelText() has put the label in place.
    for (QLabel *shown : dialog.findChildren<QLabel *>())
        shown->setTextFormat(Qt::PlainText);
    // Accepting an empty line returns an empty string, which callers can tell from the nullopt of
    // a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

bool QtMessageBoxes::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return ask(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

bool QtMessageBoxes::askOkCancel(QWidget *parent, const QString &title, const QString &text)
{
    return ask(parent, QMessageBox::Information, title, text, QMessageBox::Ok | QMessageBox::Cancel)
        == QMessageBox::Ok;
}

void QtMessageBoxes::inform(QWidget *parent, const QString &title, const QString &text)
{
    ask(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

} // namespace ui
