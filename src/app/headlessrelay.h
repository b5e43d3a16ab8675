// The program without a window, for a small box beside the scoreboard or a
// service: the same relay session as the window's, with its start-up and
// shutdown, the choices from the settings file as at a normal start, read
// again on request. A port that is missing at start-up is looked for until
// it comes, its choice kept, since nobody is there to pick it again. What
// would go to a dialog or a list (opening lines, "COM port N unavailable!",
// the data-log report, errors) goes to standard error, one line each, and
// nothing waits for an answer; run as a Windows service, to the Event Log,
// each line with its weight. No widgets.
#pragma once

#include "platform/servicehost.h"
#include "relay/relaysession.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace capture {
class Recorder;
} // namespace capture

namespace app {

class HeadlessRelay final : public QObject, private relay::SessionHost
{
    Q_OBJECT

public:
    // Where a line goes, and how much it weighs: an error, a warning (a
    // port that is missing or taken) or news.
    using Reporter = std::function<void(platform::MessageKind, const QString &)>;

    // A recorder (--record), when given, gets every datagram; a write that
    // fails is reported as an error. It outlives the relay. Without a
    // reporter the lines go to standard error.
    explicit HeadlessRelay(QString workingDirectory, capture::Recorder *recorder = nullptr, Reporter reporter = {},
                           QObject *parent = nullptr);
    ~HeadlessRelay() override;

    // Listens, loads the choices, opens the ports, reports the data log.
    void startUp() { m_session->startUp(); }
    // Saves the choices if they changed during the run (so that edits made
    // to the settings file meanwhile stay), lets queued texts go out and
    // closes the listeners and ports; once.
    void shutDown() { m_session->shutDown(); }
    // The settings file read again and applied (SIGHUP): says so, then the
    // ports of the channels whose choice changed are closed and the new
    // choices opened and reported; the other channels go on untouched.
    void reloadChoices();

    const relay::RelaySession &session() const { return *m_session; }

private:
    // SessionHost: there are no selectors; the choices stand as loaded.
    int selectorIndex(int channel) const override;
    void setSelectorIndex(int channel, int index) override;
    void showUnavailable(int channel, const QString &text) override;
    void addReportLine(int channel, const QString &line) override;
    void reportError(const QString &message) override;
    void prepareStartUp() override {}
    void portTaken(int channel, quint16 udpPort) override;

    void report(platform::MessageKind kind, const QString &line);

    Reporter m_reporter;
    // The channel's next line tells of a port that is unavailable.
    std::array<bool, velbrin::ChannelCount> m_unavailableNext{};
    std::unique_ptr<relay::RelaySession> m_session;
};

} // namespace app
