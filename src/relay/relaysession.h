// One run of the relay, whoever presents it: the relay core, the redirect
// passes, the start-up, the shutdown, the save of the port choices and the
// data-log reports. No widgets: the window and the headless run are thin
// hosts of a session, reached through SessionHost.
#pragma once

#include "common/channeltable.h"
#include "redirect/redirector.h"
#include "relay/relaycore.h"
#include "relay/channelreading.h"
#include "storage/datalog.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>

namespace relay {

// What a session shows, whoever presents it: what the redirect passes show
// (redirect::Presenter: the selectors, the "unavailable" dialog, report
// lines, the error report) and the start-up's own steps. The window answers
// with its selectors, dialogs and lists; the headless run with lines on
// standard error.
class SessionHost : public redirect::Presenter
{
public:
    // The first step of the start-up, before anything listens: the host
    // readies what it shows (the selectors' entries, say). Selection changes
    // it raises are not applied.
    virtual void prepareStartUp() = 0;
    // Another program holds the channel's UDP port; the channel receives
    // nothing. Told during the start-up.
    virtual void portTaken(int channel, quint16 udpPort) = 0;
    // The settings file is read again (reloadChoices()), before its choices
    // are applied.
    virtual void readingChoicesAgain() = 0;
};

class RelaySession final : public QObject
{
    Q_OBJECT

public:
    // When the choices are written to the settings file.
    enum class SaveChoices {
        Always, // at every save, as the window does
        WhenChanged, // only when they differ from what the file was last read or written with
    };

    // What differs between a run of the program and a test of it.
    struct Options
    {
        // The working directory, the UDP ports, the line speeds and the
        // recording's tap.
        RelayCore::Options relay;
        SaveChoices saveChoices = SaveChoices::Always;
        // What becomes of a port that does not open at start-up or at a
        // reload: back to "NONE" for an operator to pick again (the window),
        // or looked for until it comes (a run with nobody to pick it).
        redirect::Redirector::MissingPorts missingPorts = redirect::Redirector::MissingPorts::FallBack;
    };

    // How long the shutdown lets the texts already queued for the devices
    // go out before it closes the ports.
    static constexpr int DrainMilliseconds = 2000;

    RelaySession(SessionHost &host, Options options, QObject *parent = nullptr);
    ~RelaySession() override;

    const QString &workingDirectory() const;

    // The start-up, once: the host's preparation, the listeners, the choices
    // from the settings file and their ports, the selectors, the data log's
    // line count. A settings file that cannot be read goes to the error
    // report last, once the ports it named before the fault are open.
    void startUp();
    // The choices are read from the selectors and saved, and everything goes
    // on: for a desktop session that is about to end (and may yet be
    // cancelled). Only between start-up and shutdown; a failed save is not
    // reported. With SaveChoices::WhenChanged, unchanged choices leave the
    // file alone (and so whatever was edited into it meanwhile).
    void saveChoices();
    // The shutdown, once, after a start-up: the choices saved, the listeners
    // closed, what is queued for the devices given up to DrainMilliseconds
    // to go out, then the ports closed. It returns at once; stopped()
    // follows when the ports are closed, and the owner's thread goes on
    // meanwhile (a window repaints). From the call on, no selection change,
    // save or reload touches the ports or the file any more.
    void shutDown();
    // The settings file read again and applied, between start-up and
    // shutdown: the ports of the channels whose choice changed are closed,
    // and their new choices opened as at start-up (every port that opens
    // first, then the reports of those that did not) and shown on the
    // selectors. A channel whose choice stayed is left alone: its port
    // stays open (or looked for) and it loses no text. A file that cannot be
    // read goes to the error report, and the running choices stay. Nothing
    // before the start-up or once the shutdown has begun.
    void reloadChoices();

    bool hasStarted() const { return m_started; }
    // Whether the start-up's last report (the data log's, and a settings
    // file that could not be read) has been shown: startedUp() has been sent.
    bool hasFinishedStartUp() const { return m_startUpFinished; }
    // Whether shutDown() has been called.
    bool isShuttingDown() const { return m_shuttingDown; }
    // Whether the shutdown has ended: stopped() has been sent.
    bool hasStopped() const { return m_stopped; }

    // "Clear Datalog File" after the user said OK: the log started afresh,
    // reported on channel 2's list (or the error report) once the relay
    // thread has done it.
    void clearDatalog();
    // The data log's line count, reported the same way, after any report
    // asked for before it.
    void reportDatalogLines();

    // The host calls this for every selection change of any selector.
    void onSelectionChanged();
    const velbrin::PortAssignments &assignments() const { return m_redirector.assignments(); }
    // What the settings file gets: the assignments, with each awaited port's
    // number in place of its channel's "NONE".
    velbrin::PortAssignments choices() const { return m_redirector.choices(); }
    // The number the channel's port did not open on at start-up while the
    // channel stays on "NONE" (MissingPorts::FallBack); 0 for none.
    qint32 unavailableAtStart(int channel) const { return m_redirector.unavailableAtStart(channel); }

    // What every channel is doing; a channel reads Waiting, on the UDP port
    // it is to listen on, until the start-up. The UDP port a channel listens
    // on is read here, and nowhere else.
    RelaySnapshot snapshot() const;

    RelayCore &core() { return *m_core; }
    const RelayCore &core() const { return *m_core; }

signals:
    // The start-up's reports are all shown.
    void startedUp();
    // The shutdown has ended: the ports are closed.
    void stopped();

private:
    void showDatalogReport(const storage::DatalogReport &report);
    // Opens the assigned ports and shows them, as the start-up does.
    void openAndShowChoices();

    SessionHost &m_host;
    const SaveChoices m_saveChoices;
    // What the settings file held when last read or written.
    velbrin::PortAssignments m_inFile{};
    std::unique_ptr<RelayCore> m_core;
    redirect::Redirector m_redirector;
    bool m_started = false;
    bool m_shuttingDown = false;
    bool m_stopped = false;
    // The start-up's count of the data log is still to come; a settings file
    // that could not be read is reported after it.
    bool m_startUpCountPending = false;
    bool m_startUpFinished = false;
    QString m_startUpError;
};

} // namespace relay
