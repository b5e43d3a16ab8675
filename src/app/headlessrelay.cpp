/*
 * Runs a relay session without a window and turns what the session tells its host into lines of
 * text. The session calls back into this object, and those calls end in report(), which picks the
 * reporter or standard error. A missing port takes two calls: showUnavailable() sets a flag for
 * the channel, and addReportLine() uses it up. end() writes the last status and then shuts the
 * session down.
 */
#include "app/headlessrelay.h"

#include "capture/recorder.h"
#include "common/fullstop.h"
#include "relay/statusreport.h"
#include "storage/settingsfile.h"

#include <cstdio>
#include <utility>

namespace app {

using platform::MessageKind;

// The cast is made here because SessionHost is a private base, which make_unique could not convert
// to. m_session is declared last, so the other members are ready before the session gets this
// host.
HeadlessRelay::HeadlessRelay(QString workingDirectory, capture::Recorder *recorder, Reporter reporter,
                             QObject *parent)
    : QObject(parent), m_reporter(std::move(reporter)), m_recorder(recorder),
      m_session(std::make_unique<relay::RelaySession>(
          static_cast<relay::SessionHost &>(*this),
          relay::RelaySession::Options{.relay = {.workingDirectory = std::move(workingDirectory), .tap = recorder},
                                       .saveChoices = relay::RelaySession::SaveChoices::WhenChanged,
                                       // Nobody is there to pick a missing
                                       // port again once it is plugged in.
                                       .missingPorts = redirect::Redirector::MissingPorts::Await}))
{
    if (recorder)
        connect(recorder, &capture::Recorder::failed, this, [this](const QString &message) { reportError(message); });
}

HeadlessRelay::~HeadlessRelay() = default;

void HeadlessRelay::report(MessageKind kind, const QString &line)
{
    if (m_reporter) {
        m_reporter(kind, line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void HeadlessRelay::end()
{
    // Taken before shutDown(), so that it shows the channels as they ran, not as closed.
    const QByteArray status = statusText(*m_session, m_recorder);
    if (m_reporter) {
        // One message in the system's log.
        m_reporter(MessageKind::Information, QString::fromLocal8Bit(status).trimmed());
    } else {
        std::fwrite(status.constData(), 1, size_t(status.size()), stderr);
        std::fflush(stderr);
    }
    m_session->shutDown();
}

void HeadlessRelay::readingChoicesAgain()
{
    report(MessageKind::Information,
           QStringLiteral("reading %1 again").arg(QString::fromLatin1(storage::SettingsFileName)));
}

int HeadlessRelay::selectorIndex(int channel) const
{
    // Hands the session its own assignment back, so there is no second copy to keep in step.
    return m_session->assignments().at(channel);
}

void HeadlessRelay::setSelectorIndex(int, int)
{}

void HeadlessRelay::showUnavailable(int channel, const QString &)
{
    // The same text follows as the channel's line, a warning; there is
    // nobody to answer a dialog.
    m_unavailableNext.at(channel) = true;
}

void HeadlessRelay::addReportLine(int channel, const QString &line)
{
    // Reads and clears the flag in one step: after showUnavailable(3, ...) the next line of
    // channel 3 is a warning, the one after it information again.
    const bool unavailable = std::exchange(m_unavailableNext.at(channel), false);
    report(unavailable ? MessageKind::Warning : MessageKind::Information,
           QStringLiteral("channel %1: %2").arg(channel).arg(line));
}

void HeadlessRelay::reportError(const QString &message)
{
    report(MessageKind::Error, QStringLiteral("error: %1").arg(velbrin::withFullStop(message)));
}

void HeadlessRelay::portTaken(int channel, quint16 udpPort)
{
    report(MessageKind::Warning,
           QStringLiteral("channel %1: UDP port %2 is taken by another program; this channel receives nothing")
               .arg(channel)
               .arg(udpPort));
}

} // namespace app
