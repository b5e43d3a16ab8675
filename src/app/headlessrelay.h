// The program without a window, for a small box beside the scoreboard or a
// service: the same relay core, the same start-up and shutdown, the choices
// from the settings file as at a normal start. What would go to a dialog or
// a list (opening lines, "COM port N unavailable!", the data-log report,
// errors) goes to standard error, one line each, and nothing waits for an
// answer.
#pragma once

#include "common/channeltable.h"
#include "redirect/redirector.h"

#include <QObject>
#include <QString>

#include <memory>

class QTextStream;

namespace relay {
class RelayCore;
}
namespace storage {
struct DatalogReport;
}

namespace app {

class HeadlessRelay final : public QObject, private redirect::RedirectHost
{
    Q_OBJECT

public:
    explicit HeadlessRelay(QString workingDirectory, QObject *parent = nullptr);
    ~HeadlessRelay() override;

    // Listens, loads the choices, opens the ports, reports the data log.
    void startUp();
    // Saves the choices and closes the listeners and ports; once.
    void shutDown();

    const relay::RelayCore &core() const { return *m_core; }

private:
    void report(const QString &line);
    void showDatalogReport(const storage::DatalogReport &report);

    // RedirectHost: there are no selectors; the choices stand as loaded.
    int selectorIndex(int channel) const override;
    void setSelectorIndex(int channel, int index) override;
    redirect::PortOpening openPort(int channel, quint16 comNumber) override;
    void closeAllPorts() override;
    void showUnavailable(int channel, const QString &text) override;
    void addReportLine(int channel, const QString &line) override;
    void reportError(const QString &message) override;

    QString m_directory;
    std::unique_ptr<relay::RelayCore> m_core;
    redirect::Redirector m_redirector{*this};
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace app
