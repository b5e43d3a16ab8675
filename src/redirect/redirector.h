// Redirection of each channel's texts to the serial port the user picked for
// it: keeps the port choices, opens and closes the five ports to match the
// "Redirect" selectors, reports the outcome on the channel lists, and writes
// every text in its channel's serial form.
#pragma once

#include "redirect/portassignments.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace platform {
class RadioGroup;
class SerialPort;
} // namespace platform

namespace redirect {

// Channels 0 to 3 send the text and a CR as one block; channel 4 sends the
// text's bytes one by one with nothing after them.
enum class SerialForm { TextAndCr, BytesOneByOne };

struct SerialChannel
{
    qint32 baudRate = 9600;
    SerialForm form = SerialForm::TextAndCr;
};

// The writes the forward step makes for a text, in order.
QList<QByteArray> SerialWrites(SerialForm form, QByteArrayView text);

class Redirector final : public QObject
{
    Q_OBJECT

public:
    // What the window provides; an empty hook is skipped.
    struct Hooks
    {
        std::function<void(int channel, const QString &line)> addLine;  // a line at the end of the channel's list
        std::function<void(const QString &text)> showUnavailable;        // the modal "Error" dialog
        std::function<void(const QString &message)> reportError;         // the application's error report
    };

    // channels[c] and selectors[c] belong to channel c, for the five channels.
    // Every selection change of a selector runs ApplyRedirects. startupGuard
    // is read on every call and must outlive this object.
    Redirector(QList<SerialChannel> channels, QList<platform::RadioGroup *> selectors,
               const QString &workingDirectory, const bool &startupGuard, Hooks hooks,
               QObject *parent = nullptr);
    ~Redirector() override;

    PortAssignments &assignments() { return m_assignments; }

    // Makes the open ports match the selectors. Returns the message for the
    // error report, or an empty string.
    QString ApplyRedirects();
    void CloseAllPorts();
    // Copies the selectors into the assignments, unless starting up.
    void ReadSelectors();
    // Applies the line settings to all five ports and opens the assigned ones.
    // Returns the message for the error report, or an empty string.
    QString OpenAssignedPorts();
    // Shows the assignments on the selectors: above 10 as C10, below -1 as
    // no choice. Each change runs ApplyRedirects at once, as a click would.
    void ShowSelectors();

    // Sends a text received on the channel to its port, if that port is open.
    // False when the port refused a write: nothing was sent, or on the
    // byte-by-byte channel only the bytes before the refused one.
    bool Forward(int channel, QByteArrayView text);

    platform::SerialPort *port(int channel) const;

private:
    static constexpr int ChannelCount = static_cast<int>(std::tuple_size_v<PortAssignments>);

    void onSelectionChanged();
    QString showSelectors();
    void report(const QString &message) const;
    void addLine(int channel, const QString &line) const;

    QList<SerialChannel> m_channels;
    QList<platform::RadioGroup *> m_selectors;
    QList<platform::SerialPort *> m_ports;
    // The number each open port was opened for, as the lists show it.
    PortAssignments m_openedAs{};
    PortAssignments m_assignments{};
    const bool *m_startupGuard = nullptr;
    Hooks m_hooks;
    // How deeply ShowSelectors calls are nested, and the error a nested pass
    // hands back to the ShowSelectors that started it (which then stops, as
    // the pass that caused it does).
    int m_showDepth = 0;
    QString m_nestedError;
};

} // namespace redirect
