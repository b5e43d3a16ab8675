// The real window for the tests that drive it in process.
#include "windowfixture.h"

#include "readings.h"
#include "relay/relaycore.h"
#include "testsupport.h"
#include "widgets/channellist.h"
#include "widgets/radiogroup.h"

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <tuple>

namespace testsupport {

// Runs a real MonitorWindow inside the test process, cut off from the machine by free UDP ports
// and a service address derived from the temporary folder. The constructor fills in the options
// and start() makes the window from them, so changes to options or workDir belong between the two.
// Lookups, line texts and counts go through form and need it to exist; send() needs only the
// ports.
WindowFixture::WindowFixture()
{
    // For a test that makes the window itself; start() sets it again.
    options.workingDirectory = workDir;
    // Never the service this machine may run.
    options.serviceAddress = privateServiceAddress(dir.path());
    const QList<quint16> ports = freeUdpPorts(int(options.udpPorts.size()));
    std::copy(ports.begin(), ports.end(), options.udpPorts.begin());
}

QString WindowFixture::path(const QString &name) const
{
    return QDir(workDir).filePath(name);
}

void WindowFixture::start()
{
    options.workingDirectory = workDir;
    form = std::make_unique<app::MonitorWindow>(options);
    form->show();
    // Ends at once if the window has not started. The result is dropped, so after 10 seconds the
    // test goes on and its own checks must notice.
    std::ignore = QTest::qWaitFor([this] { return !form->hasStarted() || form->session().hasFinishedStartUp(); }, 10000);
}

bool WindowFixture::close()
{
    form->close();
    // False means the shutdown took longer than 10 seconds.
    return QTest::qWaitFor([this] { return !form->hasStarted() || form->hasStopped(); }, 10000);
}

widgets::ChannelList *WindowFixture::list(int channel) const
{
    return form->findChild<widgets::ChannelList *>(QStringLiteral("ListBox%1").arg(channel));
}

widgets::RadioGroup *WindowFixture::selector(int channel) const
{
    return form->findChild<widgets::RadioGroup *>(QStringLiteral("RadioGroup%1").arg(channel));
}

QPushButton *WindowFixture::button(const char *name) const
{
    return form->findChild<QPushButton *>(QString::fromLatin1(name));
}

QStringList WindowFixture::lines(int channel) const
{
    return list(channel)->lines();
}

QString WindowFixture::lastLine(int channel) const
{
    // An empty list asks for index -1, for which value() gives an empty string.
    return lines(channel).value(list(channel)->count() - 1);
}

quint64 WindowFixture::handled(int channel) const
{
    // Qualified because the member of the same name hides the free function.
    return testsupport::handled(form->session().core().reading(channel));
}

quint64 WindowFixture::handled() const
{
    quint64 total = 0;
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        total += handled(c);
    return total;
}

bool WindowFixture::send(int channel, const QByteArray &payload) const
{
    return sendDatagram(options.udpPorts[channel], payload);
}

QStringList WindowFixture::entries() const
{
    return QDir(workDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace testsupport
