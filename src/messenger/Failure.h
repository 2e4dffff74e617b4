#pragma once

#include <QString>

#include <stdexcept>

namespace messenger {

// The one error every client call may throw. It carries a reason fit to show the user.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString &reason)
        : std::runtime_error(reason.toStdString())
        , m_reason(reason)
    { }

    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

} // namespace messenger
