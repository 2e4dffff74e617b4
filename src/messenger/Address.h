#pragma once

#include <QString>

namespace messenger {

// The one check of an address the user gives, for their own account or for a contact: a bare
// address, "localpart@domain", and nothing more. Refused are a resource ("/home"), white space
// and invisible characters anywhere (controls, and format characters such as bidi overrides
// and zero-width ones, which can make one address pass for another), the characters the
// address rules keep out of a localpart ("&'/:<>@ and space), a part longer than 1023 bytes of
// UTF-8, and a domain that is neither a host name nor an IP address ("[::1]" for IPv6).
// Case is left alone: callers lower it where they file addresses.
bool isBareAddress(const QString &text);

} // namespace messenger
