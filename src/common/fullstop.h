// How a message is ended when it is shown as a sentence: by the error report
// of the window and by the headless run's lines on standard error alike.
#pragma once

#include <QString>

namespace velbrin {

// A full stop is added unless the message is empty or already ends in "." or
// a character whose code is lower (a space, "!", ")", "," and the like).
inline QString withFullStop(const QString &message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

} // namespace velbrin
