// The program without a window, for a small box beside the scoreboard or a
// service: the same relay session as the window's, with its start-up and
// shutdown, the choices from the settings file as at a normal start, read
// again on request. A port that is missing at start-up is looked for until
// it comes, its choice kept, since nobody is there to pick it again. What
// would go to a dialog or a list (opening lines, "COM port N unavailable!",
// the data-log report, errors) goes to standard error, one line each, and
// nothing waits for an answer. No widgets.
#pragma once

#include "relay/relaysession.h"

#include <QObject>
#include <QString>

#include <memory>

namespace app {

class HeadlessRelay final : public QObject, private relay::SessionHost
{
    Q_OBJECT

public:
    explicit HeadlessRelay(QString workingDirectory, QObject *parent = nullptr);
    ~HeadlessRelay() override;

    // Listens, loads the choices, opens the ports, reports the data log.
    void startUp() { m_session->startUp(); }
    // Saves the choices if they changed during the run (so that edits made
    // to the settings file meanwhile stay), closes the listeners, lets
    // queued texts go out and closes the ports; once. The session's
    // stopped() follows.
    void shutDown() { m_session->shutDown(); }
    // The settings file read again and applied (SIGHUP): says so, then the
    // ports of the channels whose choice changed are closed and the new
    // choices opened and reported; the other channels go on untouched.
    void reloadChoices();

    const relay::RelaySession &session() const { return *m_session; }
    relay::RelaySession &session() { return *m_session; }

private:
    // SessionHost: there are no selectors; the choices stand as loaded.
    int selectorIndex(int channel) const override;
    void setSelectorIndex(int channel, int index) override;
    void showUnavailable(int channel, const QString &text) override;
    void addReportLine(int channel, const QString &line) override;
    void reportError(const QString &message) override;
    void prepareStartUp() override {}
    void portTaken(int channel, quint16 udpPort) override;

    std::unique_ptr<relay::RelaySession> m_session;
};

} // namespace app
