#pragma once

#include <QString>

#include <memory>

namespace messenger {

class ConversationWindow;
class MessengerApi;
class MessengerObject;

// The header that goes with every text: three header lines and an empty one, each ended by
// CR LF.
QString messageHeader();

// The message type every text is sent with.
constexpr int PlainTextMessageType = 2;

// Sends `text` unchanged to `signinName` through a new IM session opened on `messengerObject`.
void deliverText(MessengerObject &messengerObject, const QString &header, const QString &signinName,
    const QString &text);

// Closes the client's conversation window with `signinName`. The window taken from `apiObject`
// is kept in `msgrWindow`, the caller's member.
void dismissConversationWindow(MessengerApi &apiObject, const QString &signinName,
    std::unique_ptr<ConversationWindow> &msgrWindow);

} // namespace messenger
