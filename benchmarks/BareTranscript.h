#pragma once

#include "ui/Twips.h"

#include <QPlainTextEdit>
#include <QWidget>

namespace bench {

// The baseline's text box: a bare QPlainTextEdit where the chat group's window has its
// transcript, of the same size and with the same settings, in a window of the chat group's size.
struct BareTranscript
{
    BareTranscript()
        : box(new QPlainTextEdit(&window))
    {
        window.resize(twips::size(10740, 6690));
        box->setGeometry(twips::rect(240, 360, 10215, 4575));
        box->setReadOnly(true);
        box->setUndoRedoEnabled(false);
        window.show();
    }

    QWidget window;
    QPlainTextEdit *box;
};

} // namespace bench
