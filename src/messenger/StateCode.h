#pragma once

namespace messenger {

// Presence state codes of the local user and of contacts, as the windows see them.
namespace StateCode {
constexpr int Offline = 1;
constexpr int Online = 2;
constexpr int AppearOffline = 6;
constexpr int Busy = 10;
constexpr int BeRightBack = 14;
constexpr int Away = 34;
constexpr int OnThePhone = 50;
constexpr int OutToLunch = 66;
// The local state while the client is not signed in.
constexpr int NotSignedIn = 0x400;
} // namespace StateCode

} // namespace messenger
