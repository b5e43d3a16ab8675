// The main window: the five channel panels, the start-up and shutdown of the
// program, and the handlers that the window's events run. Everything a
// channel does is looked up in the channel table by its number.
#pragma once

#include "app/channeltable.h"

#include <QMainWindow>

#include <array>
#include <memory>

class QPushButton;
class QGroupBox;

namespace platform {
class RadioGroup;
}
namespace reception {
class ChannelList;
class UdpReceiver;
struct ReceivedDatagram;
} // namespace reception
namespace redirect {
class Redirector;
}
namespace storage {
struct DatalogReport;
}

namespace app {

inline constexpr char ApplicationTitle[] = "Velbrin for QZ";
inline constexpr char WindowTitle[] = "v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7";

// What differs between a run of the program and a test of it.
struct WindowOptions
{
    std::array<quint16, ChannelCount> udpPorts = productionPorts();
    QString workingDirectory; // empty: the current directory
};

class TForm1 final : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(WindowOptions options = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Start-up: runs once, when the window is first shown.
    void FormShow();
    // Shutdown: runs once, when the window closes or the program is told to
    // end; only after a start-up.
    void FormHide();
    // The first two steps of the shutdown alone: the choices on screen are
    // saved, and everything goes on. For a desktop session that is about to
    // end (and may yet be cancelled by the user).
    void SaveChoices();

    // The datagram handler of every channel.
    void WSocketDataAvailable(const reception::ReceivedDatagram &datagram);
    // A channel's "Clear" button.
    void ClearButtonClick(int channel);
    // "Clear Datalog File".
    void Button5Click();

    bool startupGuard() const { return m_startupGuard; }
    bool hasStarted() const { return m_started; }
    bool hasStopped() const { return m_stopped; }
    QString workingDirectory() const { return m_directory; }
    reception::ChannelList *list(int channel) const { return m_lists.at(channel); }
    platform::RadioGroup *selector(int channel) const { return m_selectors.at(channel); }
    redirect::Redirector &redirector() const { return *m_redirector; }
    reception::UdpReceiver &receiver() const { return *m_receiver; }
    // Datagrams handled since start-up (for the benchmark).
    quint64 handledCount() const { return m_handled; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void centreOnScreen();
    void reportError(const QString &message);
    // Adds the data log's report lines to channel 2's list; an error goes to
    // the error report.
    void showDatalogReport(const storage::DatalogReport &report);

    WindowOptions m_options;
    QString m_directory;
    // True exactly while the start-up runs: keeps the selectors' events from
    // re-applying the ports halfway through.
    bool m_startupGuard = false;
    bool m_started = false;
    bool m_stopped = false;
    quint64 m_handled = 0;

    std::array<QGroupBox *, ChannelCount> m_panels{};
    std::array<reception::ChannelList *, ChannelCount> m_lists{};
    std::array<platform::RadioGroup *, ChannelCount> m_selectors{};
    std::array<QPushButton *, ChannelCount> m_clearButtons{};
    QPushButton *m_datalogButton = nullptr;
    reception::UdpReceiver *m_receiver = nullptr;
    redirect::Redirector *m_redirector = nullptr;
};

} // namespace app
