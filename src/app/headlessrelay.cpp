#include "app/headlessrelay.h"

#include "app/startupsteps.h"
#include "relay/relaycore.h"
#include "storage/datalog.h"
#include "storage/settingsfile.h"
#include "widgets/messages.h"

#include <QDir>

#include <cstdio>
#include <tuple>

namespace app {

HeadlessRelay::HeadlessRelay(QString workingDirectory, QObject *parent)
    : QObject(parent), m_directory(workingDirectory.isEmpty() ? QDir::currentPath() : std::move(workingDirectory)),
      m_core(std::make_unique<relay::RelayCore>(relay::RelayCore::Options{m_directory}))
{
    connect(m_core.get(), &relay::RelayCore::portLost, this, [this](int channel) { m_redirector.onPortLost(channel); });
    connect(m_core.get(), &relay::RelayCore::portReopened, this,
            [this](int channel) { m_redirector.onPortReopened(channel); });
}

HeadlessRelay::~HeadlessRelay() = default;

void HeadlessRelay::startUp()
{
    if (m_started)
        return;
    m_started = true;
    const redirect::Redirector::StartupScope starting(m_redirector);
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (!m_core->listen(c, velbrin::ChannelTable[c].udpPort))
            report(QStringLiteral("channel %1: UDP port %2 is taken by another program; this channel receives nothing")
                       .arg(c)
                       .arg(velbrin::ChannelTable[c].udpPort));
    }
    restoreChoices(m_redirector, m_directory, [this](const QString &message) { reportError(message); });
    showDatalogReport(m_core->countDatalogLines());
}

void HeadlessRelay::shutDown()
{
    if (!m_started || m_stopped)
        return;
    m_stopped = true;
    // A save that fails is not reported: the program is on its way out.
    std::ignore = storage::saveSettings(m_directory, m_redirector.assignments());
    m_core->closeListeners();
    m_redirector.closeAllPorts();
}

void HeadlessRelay::report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void HeadlessRelay::showDatalogReport(const storage::DatalogReport &report)
{
    for (const QString &line : report.lines)
        addReportLine(velbrin::DatalogChannel, line);
    if (!report.error.isEmpty())
        reportError(report.error);
}

int HeadlessRelay::selectorIndex(int channel) const
{
    return m_redirector.assignments().at(channel);
}

void HeadlessRelay::setSelectorIndex(int, int)
{}

redirect::PortOpening HeadlessRelay::openPort(int channel, quint16 comNumber)
{
    return m_core->openPort(channel, comNumber);
}

void HeadlessRelay::closeAllPorts()
{
    m_core->closeAllPorts();
}

void HeadlessRelay::showUnavailable(int, const QString &)
{
    // The same text follows as the channel's line; there is nobody to
    // answer a dialog.
}

void HeadlessRelay::addReportLine(int channel, const QString &line)
{
    report(QStringLiteral("channel %1: %2").arg(channel).arg(line));
}

void HeadlessRelay::reportError(const QString &message)
{
    report(QStringLiteral("error: %1").arg(widgets::withFullStop(message)));
}

} // namespace app
