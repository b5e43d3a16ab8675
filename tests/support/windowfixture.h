// The real window for the tests that drive it in process: listening on free
// ports, working in a fresh temporary folder, with its lists and selectors
// found by their names.
#pragma once

#include "app/monitorwindow.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QPushButton;

namespace widgets {
class ChannelList;
class RadioGroup;
} // namespace widgets

namespace testsupport {

struct WindowFixture
{
    QTemporaryDir dir;
    // Where the window works: the temporary folder, unless a test points it
    // elsewhere (a mount made inside it, say) before start().
    QString workDir = dir.path();
    app::WindowOptions options;
    std::unique_ptr<app::MonitorWindow> form;

    WindowFixture();
    // A file in the working folder.
    QString path(const QString &name) const;
    // Makes the window with the options, working in workDir, shows it and
    // waits for the start-up's last report, which comes from the relay
    // thread (a start minimised waits for nothing: it starts on restore).
    void start();
    // Closes the window and waits until it has shut down.
    bool close();

    widgets::ChannelList *list(int channel) const;
    widgets::RadioGroup *selector(int channel) const;
    QPushButton *button(const char *name) const;
    QStringList lines(int channel) const;
    QString lastLine(int channel) const;
    // Datagrams whose handling has ended, on one channel or on all of them.
    quint64 handled(int channel) const;
    quint64 handled() const;
    // Sends one datagram to the channel's port.
    bool send(int channel, const QByteArray &payload) const;
    // What the working folder holds, by name, hidden ones too.
    QStringList entries() const;
};

} // namespace testsupport
