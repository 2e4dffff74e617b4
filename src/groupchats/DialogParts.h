#pragma once

#include <functional>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace groupchats {

// What the group chat dialogs have alike: a line that says what is wrong with what was typed,
// hidden until something is, and Cancel beside the dialog's own button.
namespace DialogParts {

// The line, `message` by object name, plain text.
QLabel *messageLine(QWidget *parent);
// Shows `message` on the line; an empty one hides it.
void setMessage(QLabel *line, const QString &message);
// Cancel and `caption` (the default, `objectName` by object name) at the end of `layout`;
// `caption` runs `accepted`, Cancel rejects the dialog.
QPushButton *addAnswerButtons(QDialog *dialog, QBoxLayout *layout, const QString &caption,
    const QString &objectName, std::function<void()> accepted);

} // namespace DialogParts

} // namespace groupchats
