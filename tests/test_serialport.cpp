// Tests of the serial port layer on pseudo-terminals (on Windows, on the COM
// port pairs tools/windows/test.sh sets up): which device a COM number names,
// the exclusive open, the line settings on the device, the 4096-byte transmit
// rule, and a device that vanishes while open.
#include "platform/serialport.h"

#include "test_serialport.h"
#include "portopened.h"
#include "test_serialport_platform.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using platform::SerialPort;
using testsupport::Pty;


class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void devicePath_data();
    void devicePath();
    void onlyATerminalOpens_data();
    void onlyATerminalOpens();
    void refusalIsLoggedWithDeviceAndReason_data();
    void refusalIsLoggedWithDeviceAndReason();
    void transmitBufferTakesWholeBlocksOnly();
    void readingDeviceNeverRefuses();
    void closeDiscardsQueuedOutput();
    void incomingBytesAreDiscarded();
};

// How the working directory is laid out for a row: the entry COMN is
// missing, a link to the pty, a link to a link to the pty, a regular file,
// a folder or a dangling link.
void TestSerialPort::devicePath_data()
{
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected"); // %pty, %dir are filled in

    serialporttest::addDevicePathRows();
    QTest::newRow("COM0 names nothing") << 0 << "" << "";
}

void TestSerialPort::devicePath()
{
    QFETCH(int, comNumber);
    QFETCH(QString, entry);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    Pty pty;
    QVERIFY(dir.isValid() && pty.isValid());
    const QString canonicalDir = QFileInfo(dir.path()).canonicalFilePath();
    const QString name = dir.filePath(QStringLiteral("COM%1").arg(comNumber));
    if (entry == "pty") {
        QVERIFY(pty.linkAs(dir.path(), comNumber));
    } else if (entry == "alias") {
        QVERIFY(QFile::link(pty.slavePath(), dir.filePath("alias")));
        QVERIFY(QFile::link(dir.filePath("alias"), name));
    } else if (entry == "file") {
        QVERIFY(testsupport::writeFile(name, "not a device"));
    } else if (entry == "dangling") {
        QVERIFY(QFile::link(dir.filePath("no-such-device"), name));
    }
    expected.replace("%pty", pty.slavePath()).replace("%dir", canonicalDir);

    QString actual = SerialPort::devicePath(static_cast<quint16>(comNumber), dir.path());
    actual.replace(dir.path(), canonicalDir);
    QCOMPARE(actual, expected);
}

void TestSerialPort::onlyATerminalOpens_data()
{
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("opening");

    serialporttest::addUnopenableRows();
    QTest::newRow("COM0") << 0 << "" << "not found";
}

void TestSerialPort::onlyATerminalOpens()
{
    QFETCH(int, comNumber);
    QFETCH(QString, entry);
    QFETCH(QString, opening);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("COM%1").arg(comNumber));
    const QByteArray content = "settings someone keeps here\r\n";
    if (entry == "file")
        QVERIFY(testsupport::writeFile(name, content));
    else if (entry == "folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("COM%1").arg(comNumber)));
    else if (entry == "dangling")
        QVERIFY(QFile::link(dir.filePath("no-such-device"), name));
    else if (entry == "null")
        QVERIFY(QFile::link("/dev/null", name));
    else if (comNumber > 0)
        QVERIFY(!QFileInfo::exists(SerialPort::devicePath(static_cast<quint16>(comNumber), dir.path())));
    const QDateTime modified = QFileInfo(name).lastModified();

    SerialPort port(dir.path());
    port.setComNumber(static_cast<quint16>(comNumber));
    const velbrin::Result<velbrin::PortOpened> opened = port.open();
    QCOMPARE(testsupport::openingOf(opened), opening);
    QVERIFY(velbrin::portUnavailable(opened));
    QVERIFY(!port.isOpen());
    QVERIFY(!opened.message().isEmpty());
    QVERIFY(!port.write("LAP\r"));

    if (entry == "file") {
        QCOMPARE(testsupport::readFile(name), content);
        QCOMPARE(QFileInfo(name).lastModified(), modified);
    }
}

// Every refused open tells the developers' log which device it was and what
// the system said; the result stays "unavailable" (of the kind the row
// names), which is all the user sees.
void TestSerialPort::refusalIsLoggedWithDeviceAndReason_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("opening");

    // Windows has no device files to stand in for a missing or wrong device,
    // nor permissions on them.
    serialporttest::addRefusalRows();
}

void TestSerialPort::refusalIsLoggedWithDeviceAndReason()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QFETCH(QString, opening);

    QTemporaryDir dir;
    Pty pty;
    QVERIFY(dir.isValid() && pty.isValid());
    const QString com3 = dir.filePath(QStringLiteral("COM3"));
    QString device = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/COM3");
    quint16 comNumber = 3;
    SerialPort holder(dir.path());
    if (entry == "no such port") {
        comNumber = 4000;
        device = SerialPort::devicePath(comNumber, dir.path());
    } else if (entry == "dangling") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("no-such-device")), com3));
        device = com3;
    } else if (entry == "file") {
        QVERIFY(testsupport::writeFile(com3, "not a device"));
    } else {
        QVERIFY(pty.linkAs(dir.path(), 3));
        device = pty.slavePath();
        if (entry == "in use") {
            holder.setComNumber(3);
            QCOMPARE(testsupport::openingOf(holder.open()), QStringLiteral("opened"));
        } else {
            // As a serial adapter comes on Debian: read and write for the
            // group dialout only, which this user is not in.
            const QString why = serialporttest::whyNoGroupDialout();
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
            QVERIFY(serialporttest::handToGroupDialout(device));
        }
    }

    QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true"));
    const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    const testsupport::HeldToFilePermissions asAnOrdinaryUser;
    if (entry == "dialout device") {
        QVERIFY2(serialporttest::refusedToOrdinaryUser(device),
                 "the device still opens: the test cannot stand in for an ordinary user");
    }
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^COM port %1 \\(%2\\) not opened: .*%3")
                                                           .arg(comNumber)
                                                           .arg(QRegularExpression::escape(device), reason)));
    SerialPort port(dir.path());
    port.setComNumber(comNumber);
    QCOMPARE(testsupport::openingOf(port.open()), opening);
    QVERIFY(!port.isOpen());
}

// The device stops reading (the master is never read), so output piles up:
// the port takes blocks until one no longer fits, refuses it whole, and
// everything it took reaches the device once it reads again.
void TestSerialPort::transmitBufferTakesWholeBlocksOnly()
{
    OpenedCom3 com3;
    QVERIFY(com3.opened);
    SerialPort &port = com3.port;
    Pty &pty = com3.pty;

    const QByteArray taken = fillUntilRefused(port);
    QVERIFY(!taken.isEmpty());
    QVERIFY(port.bytesQueued() <= SerialPort::TransmitBufferSize);
    QVERIFY(port.bytesQueued() > SerialPort::TransmitBufferSize - 100);
    const qint64 free = SerialPort::TransmitBufferSize - port.bytesQueued();
    QVERIFY(!port.write(QByteArray(free + 1, 'x')));
    QVERIFY(port.write(QByteArray(free, 'y'))); // exactly the free part fits
    QCOMPARE(port.bytesQueued(), SerialPort::TransmitBufferSize);
    QVERIFY(!port.write("z"));

    const QByteArray expected = taken + QByteArray(free, 'y');
    QCOMPARE(pty.readAtLeast(expected.size(), 20000), expected);
    QCOMPARE(pty.read(200, 20), QByteArray()); // and nothing of the refused blocks
    QTRY_COMPARE(port.bytesQueued(), 0);

    // With the buffer empty, the whole of it is free and no more.
    QVERIFY(!port.write(QByteArray(SerialPort::TransmitBufferSize + 1, 'x')));
    const QByteArray whole(SerialPort::TransmitBufferSize, 'w');
    QVERIFY(port.write(whole));
    QCOMPARE(pty.readAtLeast(whole.size()), whole);
}

// Bytes go to the device as they are written, not when the program is next
// idle: a device that keeps up never sees a refusal, even when the program
// writes far more than 4096 bytes without returning to the event loop.
void TestSerialPort::readingDeviceNeverRefuses()
{
    OpenedCom3 com3;
    QVERIFY(com3.opened);
    SerialPort &port = com3.port;
    Pty &pty = com3.pty;

    QByteArray sent;
    QByteArray received;
    int refused = 0;
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 500; ++i) { // 6000 bytes per batch without a pause
            const QByteArray text = "msg " + QByteArray::number(batch * 500 + i).rightJustified(6, '0') + '\r';
            if (port.write(text))
                sent += text;
            else
                ++refused;
        }
        received += pty.readAtLeast(sent.size() - received.size());
    }
    QCOMPARE(refused, 0);
    QCOMPARE(received, sent);
}

void TestSerialPort::closeDiscardsQueuedOutput()
{
    OpenedCom3 com3;
    QVERIFY(com3.opened);
    SerialPort &port = com3.port;
    Pty &pty = com3.pty;

    const QByteArray taken = fillUntilRefused(port);
    const qint64 queued = port.bytesQueued();
    QVERIFY(queued > 0);
    port.close();
    QCOMPARE(port.bytesQueued(), 0);

    // Of what the port had handed on, only what the device had already read
    // in may still come; the rest of the system's queue went with the close.
    const QByteArray received = pty.read(1000, 100);
    QVERIFY2(received.size() < taken.size() - queued,
             qPrintable(QStringLiteral("%1 of %2").arg(received.size()).arg(taken.size() - queued)));
    QVERIFY(taken.startsWith(received));

    // The next open starts with an empty buffer.
    QCOMPARE(testsupport::openingOf(port.open()), QStringLiteral("opened"));
    QCOMPARE(port.bytesQueued(), 0);
    QVERIFY(port.write("after\r"));
    QCOMPARE(pty.readAtLeast(6), QByteArray("after\r"));
}

// The program never reads, but a device that talks must neither stall nor
// fill memory: the port takes what comes and drops it.
void TestSerialPort::incomingBytesAreDiscarded()
{
    SKIP_UNLESS(EndlessIncomingBytes);
    OpenedCom3 com3;
    QVERIFY(com3.opened);
    SerialPort &port = com3.port;
    Pty &pty = com3.pty;
    auto *device = port.findChild<QSerialPort *>();
    QVERIFY(device);

    const QByteArray chunk(4096, 'r');
    qint64 written = 0;
    qint64 mostHeld = 0;
    QDeadlineTimer deadline(60000);
    while (written < 1024 * 1024 && !deadline.hasExpired()) {
        const qint64 n = pty.write(chunk);
        if (n > 0)
            written += n;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        mostHeld = qMax(mostHeld, device->bytesAvailable());
    }
    QCOMPARE(written, qint64(1024 * 1024));
    QVERIFY2(mostHeld <= SerialPort::TransmitBufferSize, qPrintable(QString::number(mostHeld)));

    // Output still flows while input is being dropped.
    QVERIFY(port.write("LAP\r"));
    QCOMPARE(pty.readAtLeast(4), QByteArray("LAP\r"));
}

QTEST_GUILESS_MAIN(TestSerialPort)

#include "test_serialport.moc"
