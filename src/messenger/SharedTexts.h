#pragma once

#include <QString>

namespace messenger {

// Texts that more than one layer shows, written once.
namespace SharedTexts {

// The client's failure while nobody is signed in, and what the windows say meanwhile.
QString notSignedIn();
// The program's name: the main window's title, the tray's and the desktop notifications'
// sender, and the name peers see for the software. A name, never translated.
QString programName();

} // namespace SharedTexts

} // namespace messenger
