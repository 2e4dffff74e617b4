#pragma once

#include <QWidget>

namespace app {

// The About window: fixed texts only.
class Abt : public QWidget
{
    Q_OBJECT

public:
    explicit Abt(QWidget *parent = nullptr);
};

} // namespace app
