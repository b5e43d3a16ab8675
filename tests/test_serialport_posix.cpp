// The serial port on Linux, where the test can reach into the device: the
// line settings read back from the pseudo-terminal, settings it refuses, a
// device held by this program or another, and a device that goes away.
#include "platform/serialport.h"
#include "portopened.h"
#include "test_serialport.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>
#include <unistd.h>

using platform::SerialPort;
using testsupport::Pty;

namespace {

// Run as "--hold-device PATH", this test program stands in for another
// program: it opens PATH with QSerialPort, says "held" or "refused", and
// keeps the device until its standard input closes.
int holdDevice(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSerialPort device;
    device.setPortName(QString::fromLocal8Bit(argv[2]));
    if (!device.open(QIODevice::ReadWrite))
        return ::write(STDOUT_FILENO, "refused\n", 8) == 8 ? 1 : 2;
    if (::write(STDOUT_FILENO, "held\n", 5) != 5)
        return 2;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// Starts the stand-in program on the device and returns its first answer.
QByteArray startOtherProgram(QProcess &other, const QString &devicePath)
{
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-device"), devicePath});
    if (!other.waitForStarted(10000))
        return "not started";
    QDeadlineTimer deadline(10000);
    while (!other.canReadLine() && !deadline.hasExpired())
        other.waitForReadyRead(100);
    return other.readLine().trimmed();
}

} // namespace

class TestSerialPortPosix : public QObject
{
    Q_OBJECT

private slots:
    void lineSettingsOnTheDevice_data();
    void lineSettingsOnTheDevice();
    void refusedLineSettingsAreAFailure();
    void exclusiveWithinTheProgram_data();
    void exclusiveWithinTheProgram();
    void exclusiveAgainstAnotherProgram();
    void vanishingDevice_data();
    void vanishingDevice();
};

void TestSerialPortPosix::lineSettingsOnTheDevice_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<speed_t>("speed");

    QTest::newRow("2400 baud") << 2400 << speed_t(B2400);
    QTest::newRow("9600 baud") << 9600 << speed_t(B9600);
}

void TestSerialPortPosix::lineSettingsOnTheDevice()
{
    QFETCH(qint32, baud);
    QFETCH(speed_t, speed);

    Com3Port com3;
    QVERIFY(com3.linked);
    Pty &pty = com3.pty;
    SerialPort &port = com3.port;

    // Leave the device in wrong settings: the open has to set each of them.
    // (Pseudo-terminals refuse anything but 8 data bits without parity, so
    // those two cannot start out wrong here.)
    termios before{};
    QCOMPARE(::tcgetattr(pty.masterFd(), &before), 0);
    ::cfsetispeed(&before, B19200);
    ::cfsetospeed(&before, B19200);
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &before), 0);

    port.setBaudRate(baud);
    for (int round = 0; round < 2; ++round) { // and again at the next open
        QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("opened"));
        termios tio{};
        QCOMPARE(::tcgetattr(pty.masterFd(), &tio), 0); // the master reports the slave's settings
        QCOMPARE(::cfgetospeed(&tio), speed);
        QCOMPARE(::cfgetispeed(&tio), speed);
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
        QCOMPARE(tio.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
        // The pseudo-terminal has no modem lines; that must not stop it.
        QVERIFY(port.write("LAP 12 01:02\r"));
        QCOMPARE(pty.readAtLeast(13), QByteArray("LAP 12 01:02\r"));
        port.close();
        QCOMPARE(::tcsetattr(pty.masterFd(), TCSANOW, &before), 0);
    }
}

void TestSerialPortPosix::refusedLineSettingsAreAFailure()
{
    Com3Port com3;
    QVERIFY(com3.linked);
    SerialPort &port = com3.port;
    port.setBaudRate(-1); // no device takes this
    const velbrin::Result<velbrin::PortOpened> opening = port.open();
    QCOMPARE(testsupport::openingOf(opening), QStringLiteral("failed"));
    QVERIFY(!port.isOpen());
    QVERIFY(!opening.message().isEmpty());

    // The failed attempt left the device free.
    port.setBaudRate(9600);
    QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("opened"));
}

void TestSerialPortPosix::exclusiveWithinTheProgram_data()
{
    QTest::addColumn<int>("secondNumber");

    QTest::newRow("same COM number") << 3;
    // On Windows a device has one COM number only.
    QTest::newRow("another COM number linked to the same device") << 4;
}

void TestSerialPortPosix::exclusiveWithinTheProgram()
{
    QFETCH(int, secondNumber);

    Com3Port com3;
    QVERIFY(com3.linked);
    Pty &pty = com3.pty;
    QVERIFY(pty.linkAs(com3.dir.path(), 4));

    SerialPort &first = com3.port;
    SerialPort second(com3.dir.path());
    second.setComNumber(static_cast<quint16>(secondNumber));
    QCOMPARE(testsupport::openingOf(first.open()), QStringLiteral("opened"));
    QCOMPARE(testsupport::openingOf(second.open()), QStringLiteral("in use"));
    QVERIFY(!second.isOpen());

    // The refused attempt did not disturb the port that holds the device.
    QVERIFY(first.write("first\r"));
    QCOMPARE(pty.readAtLeast(6), QByteArray("first\r"));

    first.close();
    QCOMPARE(testsupport::openingOf(second.open()), QStringLiteral("opened"));
    QCOMPARE(testsupport::openingOf(first.open()), QStringLiteral("in use"));
}

// Another program reaches the device by its own name, not through a COMN
// link; the two must still exclude each other, as root too.
void TestSerialPortPosix::exclusiveAgainstAnotherProgram()
{
    Com3Port com3;
    QVERIFY(com3.linked);
    const Pty &pty = com3.pty;
    SerialPort &port = com3.port;

    {
        QProcess other;
        QCOMPARE(startOtherProgram(other, pty.slavePath()), QByteArray("held"));
        QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("in use"));
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitCode(), 0);
    }

    QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("opened"));
    QProcess other;
    QCOMPARE(startOtherProgram(other, pty.slavePath()), QByteArray("refused"));
    QVERIFY(other.waitForFinished(10000));
}

void TestSerialPortPosix::vanishingDevice_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("idle") << "idle";
    QTest::newRow("output waiting in the buffer") << "output";
    QTest::newRow("input arriving") << "input";
}

// The device goes away while open (a USB adapter pulled): the port says so
// once, closes, and costs nothing afterwards.
void TestSerialPortPosix::vanishingDevice()
{
    QFETCH(QString, state);

    OpenedCom3 com3;
    QVERIFY(com3.opened);
    SerialPort &port = com3.port;
    Pty &pty = com3.pty;
    auto *device = port.findChild<QSerialPort *>();
    QVERIFY(device);

    if (state == "output") {
        fillUntilRefused(port);
        QVERIFY(port.bytesQueued() > 0);
    } else if (state == "input") {
        QCOMPARE(::write(pty.masterFd(), "incoming", 8), ssize_t(8));
    }
    QSignalSpy errors(device, &QSerialPort::errorOccurred);
    QSignalSpy lost(&port, &SerialPort::lost);

    pty.closeMaster();
    QVERIFY(lost.wait(10000));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.bytesQueued(), 0);
    // Closed at the first sign, not after a storm of errors.
    const qsizetype errorsAtLoss = errors.count();
    QVERIFY2(errorsAtLoss < 100, qPrintable(QString::number(errorsAtLoss)));

    // Nothing more happens once it is closed: no second report, no errors.
    QTest::qWait(200);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(errors.count(), errorsAtLoss);
    QVERIFY(!port.write("LAP\r"));

    // Trying the port again reports it as any missing port.
    QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("not found"));
    QCOMPARE(lost.count(), 1);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-device") == 0)
        return holdDevice(argc, argv);
    QCoreApplication app(argc, argv);
    TestSerialPortPosix test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_serialport_posix.moc"
