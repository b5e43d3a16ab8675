#include "app/headlessrelay.h"

#include "capture/recorder.h"
#include "common/fullstop.h"
#include "relay/statusreport.h"
#include "storage/settingsfile.h"

#include <cstdio>

namespace app {

namespace {

void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

HeadlessRelay::HeadlessRelay(QString workingDirectory, capture::Recorder *recorder, QObject *parent)
    : QObject(parent), m_recorder(recorder),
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

void HeadlessRelay::end()
{
    const QByteArray status = statusText(*m_session, m_recorder);
    std::fwrite(status.constData(), 1, size_t(status.size()), stderr);
    std::fflush(stderr);
    m_session->shutDown();
}

void HeadlessRelay::readingChoicesAgain()
{
    report(QStringLiteral("reading %1 again").arg(QString::fromLatin1(storage::SettingsFileName)));
}

int HeadlessRelay::selectorIndex(int channel) const
{
    return m_session->assignments().at(channel);
}

void HeadlessRelay::setSelectorIndex(int, int)
{}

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
    report(QStringLiteral("error: %1").arg(velbrin::withFullStop(message)));
}

void HeadlessRelay::portTaken(int channel, quint16 udpPort)
{
    report(QStringLiteral("channel %1: UDP port %2 is taken by another program; this channel receives nothing")
               .arg(channel)
               .arg(udpPort));
}

} // namespace app
