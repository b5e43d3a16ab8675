// The redirect passes, with the nesting that failed ports cause: moving a
// failed channel's selector to "NONE" is itself a selection change and runs
// a whole pass again, inside the one that moved it.
#include "redirect/redirector.h"

#include <utility>

namespace redirect {

namespace {

// The highest port a selector lists (C10).
constexpr qint32 HighestListedPort = 10;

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
    if (velbrin::Result<> opened = openAssignedPorts(); !opened.ok())
        return opened;
    return showSelectors();
}

void Redirector::closeAllPorts()
{
    m_host.closeAllPorts();
}

void Redirector::readSelectors()
{
    if (m_starting)
        return;
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        m_assignments[c] = m_host.selectorIndex(c);
}

velbrin::Result<> Redirector::openAssignedPorts()
{
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const qint32 number = m_assignments[c];
        if (number <= 0)
            continue;
        // The serial layer takes the low 16 bits; the lists show the value itself.
        const PortOpening opening = m_host.openPort(c, static_cast<quint16>(static_cast<quint32>(number)));
        switch (opening.outcome) {
        case PortOpening::AlreadyOpen:
            break;
        case PortOpening::Opened:
            m_openedAs[c] = number;
            m_host.addReportLine(c, QStringLiteral("opening COM port %1").arg(number));
            break;
        case PortOpening::Unavailable: {
            const QString text = unavailableText(number);
            // The dialog runs a nested event loop: datagrams go on being
            // relayed meanwhile, to the ports opened so far.
            m_host.showUnavailable(c, text);
            m_host.addReportLine(c, text);
            m_assignments[c] = 0;
            break;
        }
        case PortOpening::Failed:
            return velbrin::Result<>::failure(opening.message);
        }
    }
    return velbrin::Result<>::success();
}

velbrin::Result<> Redirector::showSelectors()
{
    ++m_showDepth;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const qint32 value = m_assignments[c];
        const int index = value > HighestListedPort ? int(HighestListedPort) : (value < -1 ? -1 : int(value));
        // A change runs applyRedirects() right here, before the later
        // selectors are set.
        m_host.setSelectorIndex(c, index);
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
    velbrin::Result<> applied = applyRedirects();
    if (applied.ok())
        return;
    if (m_showDepth > 0) {
        // Ends the showSelectors() that set this selector, and so on outwards.
        m_nestedError = applied.message();
        m_hasNestedError = true;
    } else {
        m_host.reportError(applied.message());
    }
}

void Redirector::onPortLost(int channel)
{
    // Reported once; the selector keeps its choice, and the port opens again
    // when the device comes back (or at the next selection change).
    m_host.addReportLine(channel, unavailableText(m_openedAs.at(channel)));
}

void Redirector::onPortReopened(int channel)
{
    m_host.addReportLine(channel, QStringLiteral("opening COM port %1").arg(m_openedAs.at(channel)));
}

} // namespace redirect
