// Redirection of each channel's texts to the serial port the user picked for
// it: keeps the five port choices, makes the open ports match the "Redirect"
// selectors, and reports the outcome on the channel lists.
//
// The redirector holds no widget and no port. It reaches the ports through a
// RedirectHost (the relay core in the program) and the selectors and the
// user through a Presenter (the window, or the headless run's lines).
#pragma once

#include "common/channeltable.h"
#include "common/portopened.h"
#include "common/result.h"

#include <QString>
#include <QStringList>

#include <array>

namespace redirect {

// A selector's entries: "NONE", then C1 to C10, so that entry k stands for COMk.
QStringList selectorEntries();

// What the redirect passes show, and read back from, whoever presents them:
// the window's selectors, dialogs and lists, or lines on standard error.
class Presenter
{
public:
    virtual ~Presenter() = default;

    // The channel's selector: -1 when no entry is chosen, 0 for "NONE", k
    // for Ck. A presenter without selectors answers with the assignments.
    virtual int selectorIndex(int channel) const = 0;
    // Shows an index on the channel's selector. A change must reach
    // Redirector::onSelectionChanged() at once, exactly as a click does; the
    // index already shown, or -1, must not.
    virtual void setSelectorIndex(int channel, int index) = 0;

    // The modal "Error" dialog ("COM port N unavailable!"). The event loop
    // runs while it is open.
    virtual void showUnavailable(int channel, const QString &text) = 0;
    // A line at the end of the channel's list.
    virtual void addReportLine(int channel, const QString &line) = 0;
    // The application's error report.
    virtual void reportError(const QString &message) = 0;
};

// The serial ports the passes open and close (the relay's).
class RedirectHost
{
public:
    virtual ~RedirectHost() = default;

    // Opens the channel's port on COM number comNumber with the channel's
    // line settings (common/portopened.h: unavailable, or a failure to
    // report).
    virtual velbrin::Result<velbrin::PortOpened> openPort(int channel, quint16 comNumber) = 0;
    virtual void closeAllPorts() = 0;
    // Closes the channel's port if it is open, and ends any search for its
    // device; the other ports go on as they are.
    virtual void closePort(int channel) = 0;
    // Looks for the device of a port that did not open, once a second, and
    // opens it on the channel when it comes (Redirector::onPortReopened()
    // follows), until the next closeAllPorts().
    virtual void lookForPort(int channel, quint16 comNumber) = 0;
};

class Redirector final
{
public:
    // What becomes of a port that does not open at start-up (or when the
    // choices are read again): the host decides, by who is there to act.
    enum class MissingPorts {
        // As after a click: the channel goes back to "NONE" and stays there
        // until the operator picks the port again. Its texts go to no
        // device, and the choice is not kept. For the window.
        FallBack,
        // Looked for once a second and opened when the device comes, the
        // choice kept meanwhile: there is nobody to pick it again. For a
        // run without a window.
        Await,
    };

    Redirector(RedirectHost &ports, Presenter &presenter, MissingPorts missingPorts = MissingPorts::FallBack)
        : m_host(ports), m_presenter(presenter), m_missingPorts(missingPorts)
    {}
    Redirector(const Redirector &) = delete;
    Redirector &operator=(const Redirector &) = delete;

    // While one lives, the program is starting: applyRedirects() and
    // readSelectors() do nothing, so the selection events that the start-up
    // itself raises do not re-apply the ports halfway through.
    class StartupScope
    {
    public:
        explicit StartupScope(Redirector &redirector) : m_redirector(redirector) { m_redirector.m_starting = true; }
        ~StartupScope() { m_redirector.m_starting = false; }
        StartupScope(const StartupScope &) = delete;
        StartupScope &operator=(const StartupScope &) = delete;

    private:
        Redirector &m_redirector;
    };
    bool isStarting() const { return m_starting; }

    MissingPorts missingPorts() const { return m_missingPorts; }

    const velbrin::PortAssignments &assignments() const { return m_assignments; }
    // New choices, from the settings file: no port is awaited any more.
    void setAssignments(const velbrin::PortAssignments &assignments);
    // The choices as the user made them, for the settings file: the
    // assignments, with the number of each awaited port in place of the
    // "NONE" its channel shows meanwhile.
    velbrin::PortAssignments choices() const;
    // The COM number the channel's port is awaited on (see
    // openAssignedPorts()), 0 when none is.
    qint32 awaited(int channel) const { return m_awaited.at(channel); }
    // With MissingPorts::FallBack: the number the channel's port did not
    // open on at start-up, for as long as the channel stays on the "NONE" it
    // fell back to; 0 once the operator has picked a port for it.
    qint32 unavailableAtStart(int channel) const { return m_unavailableAtStart.at(channel); }

    // New choices, from the settings file read again while the ports are
    // in use. Only the channels whose choice changed are closed and opened
    // (as at start-up: every port that opens first, then the reports of the
    // others); the others go on as they were, so that no text for them is
    // lost. Call it in a StartupScope.
    velbrin::Result<> applyNewChoices(const velbrin::PortAssignments &newChoices);

    // Makes the open ports match the selectors: closes them all, reads the
    // selectors, opens the assigned ports, looks again for the awaited ones
    // and shows the outcome back on the selectors. Nothing while starting.
    velbrin::Result<> applyRedirects();
    void closeAllPorts();
    // Copies the selections into the assignments; nothing while starting. A
    // channel whose selector the user moved away from "NONE" while its port
    // was awaited no longer awaits it: the new choice counts. Likewise its
    // port that was unavailable at start-up is history.
    void readSelectors();
    // Opens each assigned port, channels 0 to 4, reporting each one in its
    // list. A port that is unavailable brings up the dialog and the channel
    // falls back to "NONE"; any other failure ends the pass with an error
    // (with MissingPorts::Await the pass goes on, and the port is awaited as
    // an unavailable one is; the first error is still handed back).
    //
    // While starting, every port that opens is opened first, and the dialogs
    // and lines for the others follow, in channel order, so that no dialog
    // keeps a later channel's port closed. With MissingPorts::FallBack
    // their channels then stay on "NONE" (unavailableAtStart()); with
    // MissingPorts::Await each of those ports is awaited: the host looks for
    // its device, and when it comes the channel gets its choice back
    // (onPortReopened()).
    velbrin::Result<> openAssignedPorts();
    // Shows the assignments on the selectors (above 10 as C10, below -1 as no
    // choice). Each change re-applies the ports at once, as a click would.
    velbrin::Result<> showSelectors();

    // The host calls this for every selection change of any selector.
    void onSelectionChanged();
    // The device behind a channel's open port went away.
    void onPortLost(int channel);
    // It came back, and the port is open again on the same number; or an
    // awaited port's device came and the port opened. The channel's list
    // says so; an awaited channel's selector shows its choice again, and
    // that change runs no pass.
    void onPortReopened(int channel);

private:
    velbrin::Result<> openPorts(const std::array<bool, velbrin::ChannelCount> &which);
    void lookForAwaitedPorts();
    void reportUnavailable(int channel, qint32 comNumber);

    RedirectHost &m_host;
    Presenter &m_presenter;
    velbrin::PortAssignments m_assignments{};
    // The COM number each awaited port is looked for on; 0 for none.
    velbrin::PortAssignments m_awaited{};
    const MissingPorts m_missingPorts;
    // With MissingPorts::FallBack, the number each channel's port failed
    // on at start-up while the channel stays on "NONE"; 0 for none.
    velbrin::PortAssignments m_unavailableAtStart{};
    // While the start-up's dialogs are up, awaited ports that opened are
    // noted here and reported once the dialogs and their lines are done.
    bool m_reportingStartup = false;
    std::array<bool, velbrin::ChannelCount> m_openedDuringReports{};
    // Set while a selector is shown its restored choice: not a user's change.
    bool m_restoring = false;
    // The number each port was last opened for, as the lists show it.
    velbrin::PortAssignments m_openedAs{};
    bool m_starting = false;
    // How deeply showSelectors() calls are nested, and the error a nested
    // pass hands back to the showSelectors() that started it (which then
    // stops, as the pass that caused it does).
    int m_showDepth = 0;
    QString m_nestedError;
    bool m_hasNestedError = false;
};

} // namespace redirect
