#include "MessageEnvelope.h"

#include "Client.h"
#include "MessengerApi.h"
#include "MessengerObject.h"

namespace messenger {

QString messageHeader()
{
    // The empty line at the end closes the header block.
    return QStringLiteral("MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=UTF-8\r\n"
                          "X-MMS-IM-Format: FN=Verdana; EF=; CO=000000; CS=0; PF=22\r\n"
                          "\r\n");
}

void deliverText(MessengerObject &messengerObject, const QString &header, const QString &signinName,
    const QString &text)
{
    const std::unique_ptr<ImSession> session = messengerObject.openImSession(signinName);
    long cookie = 0;
    session->sendText(header, text, PlainTextMessageType, cookie);
}

void dismissConversationWindow(MessengerApi &apiObject, const QString &signinName,
    std::unique_ptr<ConversationWindow> &msgrWindow)
{
    msgrWindow = apiObject.openConversation(signinName);
    msgrWindow->close();
    msgrWindow->close();
    msgrWindow->close();
}

} // namespace messenger
