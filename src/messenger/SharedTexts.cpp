/*
 * Looks the sign-in notice up in the translations at each call, so it follows the translator
 * installed then.
 */
#include "SharedTexts.h"

#include <QCoreApplication>

namespace messenger {

QString SharedTexts::notSignedIn()
{
    return QCoreApplication::translate("messenger::SharedTexts", "You are not signed in.");
}

QString SharedTexts::programName()
{
    return QStringLiteral("Vantry Messenger");
}

} // namespace messenger
