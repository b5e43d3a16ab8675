// The redirect passes, with the nesting that failed ports cause: moving a
// failed channel's selector to "NONE" is itself a selection change and runs
// a whole pass again, inside the one that moved it. Ports that did not open
// at start-up stay on "NONE" in the window; without one they are awaited,
// and their choices come back without a pass.
#include "redirect/redirector.h"

#include <utility>

namespace redirect {

namespace {

// The highest port a selector lists (C10).
constexpr qint32 HighestListedPort = 10;

// The entry that shows a choice: above 10 as C10, below -1 as no choice.
int selectorIndexFor(qint32 value)
{
    return value > HighestListedPort ? int(HighestListedPort) : (value < -1 ? -1 : int(value));
}

QString unavailableText(qint32 comNumber)
{
    return QStringLiteral("COM port %1 unavailable!").arg(comNumber);
}

} // namespace

QStringList selectorEntries()
{
    QStringList entries{QStringLiteral("NONE")};
    for (int k = 1; k <= HighestListedPort; ++k)
        entries << QStringLiteral("C%1").arg(k);
    return entries;
}

velbrin::Result<> Redirector::applyRedirects()
{
    if (m_starting)
        return velbrin::Result<>::success();
    closeAllPorts();
    readSelectors();
    const velbrin::Result<> opened = openAssignedPorts();
    // Closing the ports ended the search for the awaited ones.
    lookForAwaitedPorts();
    if (!opened.ok())
        return opened;
    return showSelectors();
}

void Redirector::setAssignments(const velbrin::PortAssignments &assignments)
{
    m_assignments = assignments;
    m_awaited = {};
    m_unavailableAtStart = {};
    m_openedDuringReports = {};
}

velbrin::Result<> Redirector::applyNewChoices(const velbrin::PortAssignments &newChoices)
{
    // Compared with what each channel stands for now: an awaited port's
    // number, not the "NONE" shown meanwhile.
    const velbrin::PortAssignments current = choices();
    std::array<bool, velbrin::ChannelCount> changed{};
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        changed[c] = newChoices[c] != current[c];
        if (!changed[c])
            continue;
        m_host.closePort(c);
        m_assignments[c] = newChoices[c];
        m_awaited[c] = 0;
        m_unavailableAtStart[c] = 0;
        m_openedDuringReports[c] = false;
    }
    // Closed first, all of them, so that two channels may swap ports.
    return openPorts(changed);
}

velbrin::PortAssignments Redirector::choices() const
{
    velbrin::PortAssignments choices = m_assignments;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (m_awaited[c] > 0)
            choices[c] = m_awaited[c];
    }
    return choices;
}

void Redirector::closeAllPorts()
{
    m_host.closeAllPorts();
}

void Redirector::readSelectors()
{
    if (m_starting)
        return;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const qint32 index = m_presenter.selectorIndex(c);
        if (m_awaited[c] > 0 && index != m_assignments[c])
            m_awaited[c] = 0;
        if (index != 0)
            m_unavailableAtStart[c] = 0;
        m_assignments[c] = index;
    }
}

void Redirector::reportUnavailable(int channel, qint32 comNumber)
{
    const QString text = unavailableText(comNumber);
    // The dialog runs a nested event loop: datagrams go on being relayed
    // meanwhile, to the ports opened so far.
    m_presenter.showUnavailable(channel, text);
    m_presenter.addReportLine(channel, text);
}

velbrin::Result<> Redirector::openAssignedPorts()
{
    std::array<bool, velbrin::ChannelCount> all{};
    all.fill(true);
    return openPorts(all);
}

velbrin::Result<> Redirector::openPorts(const std::array<bool, velbrin::ChannelCount> &which)
{
    const bool starting = m_starting;
    std::array<bool, velbrin::ChannelCount> unavailable{};
    velbrin::Result<> result = velbrin::Result<>::success();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const qint32 number = m_assignments[c];
        if (number <= 0 || !which[c])
            continue;
        // The serial layer takes the low 16 bits; the lists show the value itself.
        const velbrin::Result<velbrin::PortOpened> opening =
            m_host.openPort(c, static_cast<quint16>(static_cast<quint32>(number)));
        if (!opening.ok() && opening.kind() == velbrin::ErrorKind::Failed) {
            if (result.ok())
                result = velbrin::Result<>::failure(opening.message());
            // In the window the pass ends here: the error is reported and
            // the operator picks again.
            if (m_missingPorts == MissingPorts::FallBack)
                break;
            // Without a window nobody is there to pick again: the later
            // channels are opened all the same, and this port is looked for
            // as a missing one is, until it opens.
            if (starting)
                unavailable[c] = true;
            continue;
        }
        if (velbrin::portOpenedNow(opening)) {
            m_openedAs[c] = number;
            m_presenter.addReportLine(c, QStringLiteral("opening COM port %1").arg(number));
        } else if (velbrin::portUnavailable(opening)) {
            if (starting) {
                unavailable[c] = true; // reported below
            } else {
                reportUnavailable(c, number);
                m_assignments[c] = 0;
            }
        }
    }
    if (!starting)
        return result;

    // The ports that opened are all open now. The others go back to "NONE",
    // looked for from here on where nobody is there to pick them again, and
    // are reported one by one.
    const bool await = m_missingPorts == MissingPorts::Await;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (!unavailable[c])
            continue;
        (await ? m_awaited : m_unavailableAtStart)[c] = m_assignments[c];
        m_openedAs[c] = m_assignments[c];
        m_assignments[c] = 0;
    }
    if (await)
        lookForAwaitedPorts();
    m_reportingStartup = true;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (unavailable[c])
            reportUnavailable(c, m_openedAs[c]);
    }
    m_reportingStartup = false;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (std::exchange(m_openedDuringReports[c], false))
            onPortReopened(c);
    }
    return result;
}

void Redirector::lookForAwaitedPorts()
{
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (m_awaited[c] > 0)
            m_host.lookForPort(c, static_cast<quint16>(static_cast<quint32>(m_awaited[c])));
    }
}

velbrin::Result<> Redirector::showSelectors()
{
    ++m_showDepth;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const int index = selectorIndexFor(m_assignments[c]);
        // A change runs applyRedirects() right here, before the later
        // selectors are set.
        m_presenter.setSelectorIndex(c, index);
        if (m_hasNestedError)
            break;
    }
    --m_showDepth;
    if (!m_hasNestedError)
        return velbrin::Result<>::success();
    m_hasNestedError = false;
    return velbrin::Result<>::failure(std::exchange(m_nestedError, QString()));
}

void Redirector::onSelectionChanged()
{
    if (m_restoring)
        return;
    velbrin::Result<> applied = applyRedirects();
    if (applied.ok())
        return;
    if (m_showDepth > 0) {
        // Ends the showSelectors() that set this selector, and so on outwards.
        m_nestedError = applied.message();
        m_hasNestedError = true;
    } else {
        m_presenter.reportError(applied.message());
    }
}

void Redirector::onPortLost(int channel)
{
    // Reported once; the selector keeps its choice, and the port opens again
    // when the device comes back (or at the next selection change).
    m_presenter.addReportLine(channel, unavailableText(m_openedAs.at(channel)));
}

void Redirector::onPortReopened(int channel)
{
    if (m_reportingStartup && m_awaited.at(channel) > 0) {
        // After its own dialog and line, which may still be to come.
        m_openedDuringReports[channel] = true;
        return;
    }
    m_presenter.addReportLine(channel, QStringLiteral("opening COM port %1").arg(m_openedAs.at(channel)));
    if (m_awaited[channel] <= 0)
        return;
    // The choice comes back as it was made; the other ports stay as they are.
    m_assignments[channel] = std::exchange(m_awaited[channel], 0);
    m_restoring = true;
    m_presenter.setSelectorIndex(channel, selectorIndexFor(m_assignments[channel]));
    m_restoring = false;
}

} // namespace redirect
