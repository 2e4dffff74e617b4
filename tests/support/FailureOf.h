#pragma once

#include "messenger/Failure.h"

#include <QString>

#include <functional>

// The reason `call` failed with, or an empty text when it did not fail.
inline QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const messenger::Failure &failure) {
        return failure.reason();
    }
    return QString();
}
