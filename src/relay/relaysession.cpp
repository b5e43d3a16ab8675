#include "relay/relaysession.h"

#include "relay/relaycore.h"
#include "storage/settingsfile.h"

#include <utility>

namespace relay {

RelaySession::RelaySession(SessionHost &host, Options options, QObject *parent)
    : QObject(parent), m_host(host), m_saveChoices(options.saveChoices),
      m_core(std::make_unique<RelayCore>(std::move(options.relay))), m_redirector(*m_core, host, options.missingPorts)
{
    connect(m_core.get(), &RelayCore::portLost, this, [this](int channel) { m_redirector.onPortLost(channel); });
    connect(m_core.get(), &RelayCore::portReopened, this,
            [this](int channel) { m_redirector.onPortReopened(channel); });
    connect(m_core.get(), &RelayCore::datalogReady, this, &RelaySession::showDatalogReport);
    connect(m_core.get(), &RelayCore::drained, this, [this] {
        m_stopped = true;
        emit stopped();
    });
}

RelaySession::~RelaySession() = default;

void RelaySession::startUp()
{
    if (m_started)
        return;
    m_started = true;
    const redirect::Redirector::StartupScope starting(m_redirector);
    m_host.prepareStartUp();

    // The file is read before the listeners start, though its outcome is
    // told after them: a text that comes before its channel's port has
    // opened then counts as refused, so that on a channel with a device the
    // counts add up from the first text on.
    velbrin::PortAssignments assignments{};
    const velbrin::Result<> loaded = storage::loadSettings(workingDirectory(), assignments);
    m_core->expectPorts(assignments);

    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (!m_core->listen(c).ok())
            m_host.portTaken(c, m_core->reading(c).udpPort);
    }

    // A step that fails is reported, and the steps after it still run, so
    // that one bad value cannot leave the selectors dead for the whole run.
    // The report of a bad value waits until the end: the channels read
    // before it relay while its box is up.
    m_redirector.setAssignments(assignments);
    m_inFile = assignments;
    openAndShowChoices();
    m_startUpCountPending = true;
    m_startUpError = loaded.ok() ? QString() : loaded.message();
    reportDatalogLines();
}

void RelaySession::openAndShowChoices()
{
    if (const velbrin::Result<> opened = m_redirector.openAssignedPorts(); !opened.ok())
        m_host.reportError(opened.message());
    if (const velbrin::Result<> shown = m_redirector.showSelectors(); !shown.ok())
        m_host.reportError(shown.message());
    // What became of the ports that did not open is settled now: a channel
    // that went back to NONE has no device any more; an awaited one keeps its.
    m_core->expectPorts(m_redirector.choices());
}

void RelaySession::reloadChoices()
{
    if (!m_started || m_shuttingDown)
        return;
    m_host.readingChoicesAgain();
    velbrin::PortAssignments assignments{};
    if (const velbrin::Result<> loaded = storage::loadSettings(workingDirectory(), assignments); !loaded.ok()) {
        m_host.reportError(loaded.message());
        return;
    }
    const redirect::Redirector::StartupScope starting(m_redirector);
    m_inFile = assignments;
    if (const velbrin::Result<> opened = m_redirector.applyNewChoices(assignments); !opened.ok())
        m_host.reportError(opened.message());
    if (const velbrin::Result<> shown = m_redirector.showSelectors(); !shown.ok())
        m_host.reportError(shown.message());
    m_core->expectPorts(m_redirector.choices());
}

void RelaySession::onSelectionChanged()
{
    // Closing, the window still shows its selectors; a click on one changes
    // nothing any more.
    if (m_shuttingDown)
        return;
    m_redirector.onSelectionChanged();
    // The pass is over (a nested one too): a channel left on NONE has no
    // device any more, and its texts are no longer refused.
    m_core->expectPorts(m_redirector.choices());
}

void RelaySession::saveChoices()
{
    if (!m_started || m_shuttingDown)
        return;
    m_redirector.readSelectors();
    const velbrin::PortAssignments choices = m_redirector.choices();
    if (m_saveChoices == SaveChoices::WhenChanged && choices == m_inFile)
        return;
    // A save that fails is not reported: the program is on its way out.
    if (storage::saveSettings(workingDirectory(), choices))
        m_inFile = choices;
}

void RelaySession::shutDown()
{
    if (!m_started || m_shuttingDown)
        return;
    saveChoices();
    m_shuttingDown = true;
    m_core->closeListeners();
    // A text cut in the middle would reach the device as garbage. The
    // relay's drained() ends the shutdown.
    m_core->drainAndClosePorts(DrainMilliseconds);
}

void RelaySession::clearDatalog()
{
    m_core->createDatalog();
}

void RelaySession::reportDatalogLines()
{
    m_core->countDatalogLines();
}

RelaySnapshot RelaySession::snapshot() const
{
    return m_core->snapshot();
}

const QString &RelaySession::workingDirectory() const
{
    return m_core->workingDirectory();
}

void RelaySession::showDatalogReport(const storage::DatalogReport &report)
{
    if (!report.ok()) {
        if (!report.message().isEmpty())
            m_host.reportError(report.message());
    } else {
        for (const QString &line : report.value())
            m_host.addReportLine(velbrin::DatalogChannel, line);
    }
    // The start-up's last step: a settings file that could not be read,
    // told once the ports it named before the fault are open and the data
    // log is reported.
    if (!std::exchange(m_startUpCountPending, false))
        return;
    if (!m_startUpError.isEmpty())
        m_host.reportError(std::exchange(m_startUpError, QString()));
    m_startUpFinished = true;
    emit startedUp();
}

} // namespace relay
