// The test support every system shares; what differs is in
// testsupport_linux.cpp and testsupport_win.cpp (tests/support/CMakeLists.txt
// picks one).
#include "testsupport.h"
#include "testsupport_platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <vector>

namespace testsupport {

// Alternates between events and short reads, so the result may be longer than count, or shorter
// once the time is up.
QByteArray Pty::readAtLeast(qsizetype count, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (out.size() < count && !deadline.hasExpired()) {
        // Let the program's event loop run too: it may be the one writing.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += read(5, 5);
    }
    return out;
}

// With no default case, a compiler can warn about an enumerator left out; the last return serves
// values that match none.
QString capabilityName(Capability capability)
{
    switch (capability) {
    case Capability::VanishingDevice:
        return QStringLiteral("a serial device that goes away while open");
    case Capability::ExclusivePorts:
        return QStringLiteral("a serial port in use that refuses a second opener");
    case Capability::RefusedLineSettings:
        return QStringLiteral("a serial device that refuses line settings");
    case Capability::ReadableLineSettings:
        return QStringLiteral("a serial device whose line settings the test can read back");
    case Capability::EndlessIncomingBytes:
        return QStringLiteral("a serial port that takes incoming bytes for as long as they come");
    case Capability::WritesNeverWait:
        return QStringLiteral("a serial port whose writes a device that keeps reading takes at once");
    case Capability::TwoComNumbers:
        return QStringLiteral("a serial device reached under two COM numbers");
    case Capability::AnyComNumber:
        return QStringLiteral("a serial device reached under any COM number up to 65535");
    }
    return QStringLiteral("capability %1").arg(int(capability));
}

// An empty reason passes through as an empty string, which SKIP_UNLESS takes as leave to run the
// test.
QString skipReason(Capability capability)
{
    const QString why = whySystemLacks(capability);
    return why.isEmpty() ? QString() : QStringLiteral("needs %1: %2").arg(capabilityName(capability), why);
}

// A modal dialog runs an event loop of its own, so the timer keeps firing while the code that
// opened the dialog is blocked.
DialogAnswerer::DialogAnswerer(QMessageBox::StandardButton answer, QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)), m_answer(answer)
{
    connect(m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
    m_timer->start(10);
}

void DialogAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool())
        return;
    // Marked before whileShown runs, because that callback may process events and re-enter poll().
    // The mark stays on the box, so one box object is recorded and answered once, even if it is
    // still visible at the next tick.
    box->setProperty("answered", true);
    seen.append({box->windowTitle(), box->text(), box->icon(), box->objectName()});
    if (whileShown)
        whileShown(seen.last());
    if (m_escape) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    }
    // A box without the wanted button is still closed, with that button's value as its result, so
    // the caller does not hang.
    if (QAbstractButton *b = box->button(m_answer))
        b->click();
    else
        box->done(m_answer);
}

QString runtimeDirectory()
{
    // Made on the first call and kept until the test process exits, so every program started from
    // here gets the same folder.
    static QTemporaryDir directory;
    return directory.path();
}

bool startProgram(QProcess &program, const QString &executable, const QString &workingDirectory,
                  const QStringList &arguments, QProcess::ProcessChannelMode output)
{
    program.setWorkingDirectory(workingDirectory);
    // Starts from the test's own environment as it is now, so variables set with qputenv(), as
    // InfoLogOnStandardError does, must be set before this call to reach the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    prepareProgram(program, env);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(output);
    program.start(executable, arguments);
    // True means that the process runs, not that it has finished setting itself up.
    return program.waitForStarted();
}

bool startHeadless(QProcess &program, const QString &executable, const QString &workingDirectory)
{
    return startProgram(program, executable, workingDirectory, {QStringLiteral("--headless")},
                        QProcess::SeparateChannels);
}

QList<quint16> freeUdpPorts(int count)
{
    // Held all at once while they are picked: one closed before the next is
    // asked for may be handed out again.
    std::vector<std::unique_ptr<QUdpSocket>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QUdpSocket>());
        // Port 0 lets the system choose. The sockets close when the function returns, which frees
        // the ports for the program under test.
        probes.back()->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
        ports.append(probes.back()->localPort());
    }
    return ports;
}

bool sendDatagram(quint16 port, const QByteArray &payload)
{
    QUdpSocket s;
    // True says that the system took the whole datagram, not that anyone received it.
    return s.writeDatagram(payload, QHostAddress::LocalHost, port) == payload.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray ownText(const char *text)
{
    // The process id makes the text differ between test processes running at once: "a" in process
    // 4711 becomes "a from 4711".
    return text + QByteArrayLiteral(" from ") + QByteArray::number(QCoreApplication::applicationPid());
}

// Sends again each round, since a datagram that arrives before the channel listens is lost.
// Several copies may therefore reach the device, and some may still come out after the return.
bool sendUntilRelayed(quint16 port, Pty &device, const QByteArray &text, int timeoutMs)
{
    const QByteArray line = text + '\r';
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (!out.contains(line) && !deadline.hasExpired()) {
        if (!sendDatagram(port, text))
            return false;
        // Output is gathered over all rounds, so a line split between two reads is still found.
        // The 200 ms also set the longest pause before the next send.
        out += device.readAtLeast(line.size(), 200);
    }
    return out.contains(line);
}

bool endsCleanly(QProcess &program, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    endFromOutside(program);
    // Waits in slices of at most a second, so that a lost request can be repeated: 2500 ms become
    // 1000, 1000 and 500.
    while (!program.waitForFinished(int(qMin<qint64>(1000, deadline.remainingTime())))) {
        // waitForFinished() also returns false for a process that is not running, so a program
        // that had ended before this call counts as a failure, whatever its exit status.
        if (deadline.hasExpired() || program.state() == QProcess::NotRunning)
            return false;
        if (endingRequestCanBeLost())
            endFromOutside(program);
    }
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

bool endHeadless(QProcess &program, int timeoutMs)
{
    if (headlessEndsInOrder())
        return endsCleanly(program, timeoutMs);
    // A killed program has no orderly exit to check, so only the fact that it ended counts.
    program.kill();
    return program.waitForFinished(timeoutMs);
}

InfoLogOnStandardError::InfoLogOnStandardError()
{
    const QList<std::pair<QByteArray, QByteArray>> variables = infoLoggingEnvironment();
    for (const auto &[name, value] : variables) {
        qputenv(name.constData(), value);
        m_names.append(name);
    }
}

InfoLogOnStandardError::~InfoLogOnStandardError()
{
    // Programs started after this point no longer inherit the variables. They are removed, not set
    // back to a value they had before.
    for (const QByteArray &name : std::as_const(m_names))
        qunsetenv(name.constData());
}

QString whyDescriptorsCannotRunOut()
{
#ifdef VELBRIN_SANITIZED
    return QStringLiteral("a sanitized build needs spare file descriptors, which this test takes away");
#else
    return {};
#endif
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A failed write gives -1 and a partial one a smaller count, so neither equals the size, and
    // both return false.
    return f.write(content) == content.size();
}

} // namespace testsupport
