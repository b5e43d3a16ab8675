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

#include "app/runsession.h"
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

class HeadlessRelay final : public QObject, public SessionOwner, private relay::SessionHost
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

    relay::RelaySession &session() override { return *m_session; }
    // The channels' last status on standard error (or to the reporter, as
    // one message), then the shutdown: the
    // choices saved if they changed during the run (so that edits made to
    // the settings file meanwhile stay), the listeners closed, queued texts
    // let out, the ports closed.
    void end() override;
    // Nothing to bring to the front.
    void bringToFront() override {}

private:
    // SessionHost: there are no selectors; the choices stand as loaded.
    int selectorIndex(int channel) const override;
    void setSelectorIndex(int channel, int index) override;
    void showUnavailable(int channel, const QString &text) override;
    void addReportLine(int channel, const QString &line) override;
    void reportError(const QString &message) override;
    void prepareStartUp() override {}
    void portTaken(int channel, quint16 udpPort) override;
    void readingChoicesAgain() override;

    void report(platform::MessageKind kind, const QString &line);

    Reporter m_reporter;
    // The channel's next line tells of a port that is unavailable.
    std::array<bool, velbrin::ChannelCount> m_unavailableNext{};
    capture::Recorder *const m_recorder;
    std::unique_ptr<relay::RelaySession> m_session;
};

} // namespace app
