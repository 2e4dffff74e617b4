/*
 * Builds the parts the group chat dialogs share, as children of the widget or dialog passed in, so
 * that Qt deletes them along with it.
 */
#include "groupchats/DialogParts.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace groupchats::DialogParts {

QLabel *messageLine(QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setObjectName(QStringLiteral("message"));
    // A message may quote a nickname or a server's words: as plain text, `<b>` in it shows as
    // typed.
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->hide();
    return line;
}

void setMessage(QLabel *line, const QString &message)
{
    line->setText(message);
    line->setVisible(!message.isEmpty());
}

QPushButton *addAnswerButtons(QDialog *dialog, QBoxLayout *layout, const QString &caption,
    const QString &objectName, std::function<void()> accepted)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    QPushButton *button = buttons->addButton(caption, QDialogButtonBox::AcceptRole);
    button->setObjectName(objectName);
    button->setDefault(true);
    // With the dialog as context object, `accepted` cannot run once the dialog is gone. Accepting
    // closes nothing by itself: that is left to `accepted`.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, std::move(accepted));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return button;
}

} // namespace groupchats::DialogParts
