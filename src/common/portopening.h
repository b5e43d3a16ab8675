// What opening a channel's serial port came to, from the device up to the
// redirect passes.
#pragma once

#include <QString>

namespace velbrin {

struct [[nodiscard]] PortOpening
{
    enum Outcome {
        Opened,
        AlreadyOpen, // left as it was
        Unavailable, // missing, not a terminal, or in use by another program or channel
        Failed, // opened, then refused its line settings, or a system error
    };
    Outcome outcome = Unavailable;
    // Unavailable: why, for the diagnostics log. Failed: the message for the
    // error report.
    QString message;

    static PortOpening opened() { return {Opened, {}}; }
    static PortOpening alreadyOpen() { return {AlreadyOpen, {}}; }
    static PortOpening unavailable(QString why) { return {Unavailable, std::move(why)}; }
    static PortOpening failed(QString message) { return {Failed, std::move(message)}; }
};

} // namespace velbrin
