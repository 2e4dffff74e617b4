#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace ui {

// Every modal question the program asks goes through here, so tests can answer it. Texts are
// always shown as plain text: they may hold a contact's name.
class MessageBoxes
{
public:
    enum class Answer { Yes, No, NoToAll };

    virtual ~MessageBoxes() = default;
    // True for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
    // Yes, No, or No to All: no to this question and to those of its kind that wait behind it.
    virtual Answer askYesNoToAll(QWidget *parent, const QString &title, const QString &text) = 0;
    // True for OK.
    virtual bool askOkCancel(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void inform(QWidget *parent, const QString &title, const QString &text) = 0;
    // A line of text, starting out as `text`; nothing when cancelled. The default is a real
    // input dialog.
    virtual std::optional<QString> askText(
        QWidget *parent, const QString &title, const QString &label, const QString &text);
};

// The real boxes.
class QtMessageBoxes : public MessageBoxes
{
public:
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
    Answer askYesNoToAll(QWidget *parent, const QString &title, const QString &text) override;
    bool askOkCancel(QWidget *parent, const QString &title, const QString &text) override;
    void inform(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace ui
