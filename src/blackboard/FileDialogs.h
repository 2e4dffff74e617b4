#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace blackboard {

// The file dialogs the board opens go through here, so tests can answer them.
class FileDialogs
{
public:
    struct Choice
    {
        QString path;
        int filter = 0; // the index of the filter chosen
    };

    virtual ~FileDialogs() = default;
    // Where to save, starting with `suggestedName`; nothing when cancelled. `filters` are
    // name filters such as "PNG image (*.png)".
    virtual std::optional<Choice> askSaveFile(QWidget *parent, const QString &title,
        const QString &suggestedName, const QStringList &filters)
        = 0;
};

// The real dialogs.
class QtFileDialogs : public FileDialogs
{
public:
    std::optional<Choice> askSaveFile(QWidget *parent, const QString &title,
        const QString &suggestedName, const QStringList &filters) override;
};

} // namespace blackboard
