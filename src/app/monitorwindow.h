// The main window: the five channel panels, the start-up and shutdown of the
// program, and what the buttons and selectors do. The data path itself runs
// in the relay core on its own thread; the window shows the lines it hands
// over, once per frame, and sends it commands (listen, open and close ports,
// create and count the data log) in the order the program needs them.
#pragma once

#include "common/channeltable.h"
#include "relay/channelreading.h"
#include "relay/relaysession.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>

class QGroupBox;
class QPushButton;
class QStyle;

namespace widgets {
class ChannelList;
class FrameWatcher;
class RadioGroup;
class StatusStrip;
} // namespace widgets

namespace app {

inline constexpr char WindowTitle[] = "v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7";

// What differs between a run of the program and a test of it.
struct WindowOptions
{
    std::array<quint16, velbrin::ChannelCount> udpPorts = velbrin::productionPorts();
    QString workingDirectory; // empty: the current directory
    // Where the service listens (platform::serviceAddress()), for a port
    // taken at start: by the service, or by some other program.
    QString serviceAddress;
};

class MonitorWindow final : public QMainWindow, private relay::SessionHost
{
    Q_OBJECT

public:
    // Lines reach the lists at most this often.
    static constexpr int FrameMilliseconds = 16;
    // The status lines are brought up to date this often.
    static constexpr int StatusMilliseconds = 250;

    explicit MonitorWindow(WindowOptions options = {}, QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // The first two steps of the shutdown alone: the choices on screen are
    // saved and everything goes on. For a desktop session that is about to
    // end (and may yet be cancelled by the user).
    void saveChoices();
    // The shutdown: runs once, after a start-up, when the window closes or
    // the program is told to end.
    void shutDown();

    bool hasStarted() const { return m_session->hasStarted(); }
    bool hasStopped() const { return m_session->hasStopped(); }
    const relay::RelaySession &session() const { return *m_session; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void buildWindow();
    // Keyboard order, panel by panel, once the selectors have their entries.
    void setKeyboardOrder();
    // The start-up and the first placing of the window, once it is on
    // screen and not minimised.
    void startUpWhenVisible();
    // Sizes the window to the outer size for its frame (outerSizeFor() in
    // channellook.h) and centres the frame on the screen.
    void placeOnScreen();
    // Places it again when the frame's extents came or turned out different.
    void followFrame();
    // The start-up: runs once, when the window is first shown.
    void startUp();
    // The start-up's first step, the window's own: selectors, titles, lists.
    void prepareStartUp() override;

    void onClearClicked(int channel);
    void onClearDatalogClicked();
    void onDisplayPending();
    // Brings every line the relay has handed over into the lists.
    void applyPendingLines();
    void updateStatusLines();

    // SessionHost
    int selectorIndex(int channel) const override;
    void setSelectorIndex(int channel, int index) override;
    void showUnavailable(int channel, const QString &text) override;
    void addReportLine(int channel, const QString &line) override;
    void reportError(const QString &message) override;
    // A taken port shows on the channel's status line alone, which says
    // when the service holds it.
    void portTaken(int channel, quint16 udpPort) override;

    std::unique_ptr<relay::RelaySession> m_session;
    const QString m_serviceAddress;
    std::array<bool, velbrin::ChannelCount> m_takenByService{};

    std::array<QGroupBox *, velbrin::ChannelCount> m_panels{};
    std::array<widgets::ChannelList *, velbrin::ChannelCount> m_lists{};
    std::array<widgets::RadioGroup *, velbrin::ChannelCount> m_selectors{};
    std::array<QPushButton *, velbrin::ChannelCount> m_clearButtons{};
    QPushButton *m_datalogButton = nullptr;
    widgets::StatusStrip *m_statusLines = nullptr;
    QTimer m_statusTimer;
    std::unique_ptr<QStyle> m_panelStyle;
    // Placing the window follows its frame for this long after it is shown.
    static constexpr int FollowFrameMilliseconds = 5000;
    bool m_placing = false;
    bool m_frameKnown = false;
    QMargins m_placedFrame;
    QSize m_placedSize;
    std::unique_ptr<widgets::FrameWatcher> m_frameWatcher;

    QTimer m_frame;
    QElapsedTimer m_sinceFrame;
};

} // namespace app
