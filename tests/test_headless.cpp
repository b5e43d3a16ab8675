// The headless run's lines and their weight, which the Windows service hands
// to the Event Log as information, warning or error: a port missing at start
// and a taken UDP port warn, a settings file that cannot be read is an
// error, the rest is news. Binds the five fixed UDP ports.
#include "app/headlessrelay.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using platform::MessageKind;

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void linesHaveTheirWeight_data();
    void linesHaveTheirWeight();
};

void TestHeadless::linesHaveTheirWeight_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("takenPort"); // held by the test; 0 for none
    QTest::addColumn<QString>("line"); // how the line starts
    QTest::addColumn<int>("kind");

    const QByteArray none("0\r\n0\r\n0\r\n0\r\n0\r\n");
    QTest::newRow("the data log's report") << none << 0 << "channel 2: Datalog file datalog.txt created"
                                           << int(MessageKind::Information);
    // COM7 is no device here: no link in the folder on Linux, unmapped by
    // tools/windows/test.sh under wine.
    QTest::newRow("a port missing at start") << QByteArray("0\r\n0\r\n0\r\n7\r\n0\r\n") << 0
                                             << "channel 3: COM port 7 unavailable!" << int(MessageKind::Warning);
    QTest::newRow("a settings file that cannot be read")
        << QByteArray("0\r\nlots\r\n0\r\n0\r\n0\r\n") << 0 << "error: " << int(MessageKind::Error);
    QTest::newRow("a taken UDP port") << none << 29104 << "channel 1: UDP port 29104 is taken by another program"
                                      << int(MessageKind::Warning);
}

void TestHeadless::linesHaveTheirWeight()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, takenPort);
    QFETCH(QString, line);
    QFETCH(int, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("velbrink7.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    QUdpSocket holder;
    if (takenPort != 0)
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, quint16(takenPort)));

    QList<QPair<MessageKind, QString>> lines;
    app::HeadlessRelay relay(dir.path(), nullptr, [&lines](MessageKind weight, const QString &text) {
        lines.append({weight, text});
    });
    relay::RelaySession &session = relay.session();
    session.startUp();
    QTRY_VERIFY(session.hasFinishedStartUp());
    session.shutDown();
    QTRY_VERIFY(session.hasStopped());

    QString all;
    for (const auto &[weight, text] : lines)
        all += QStringLiteral("%1 %2\n").arg(int(weight)).arg(text);
    const auto found = std::find_if(lines.cbegin(), lines.cend(),
                                    [&line](const auto &entry) { return entry.second.startsWith(line); });
    QVERIFY2(found != lines.cend(), qPrintable(all));
    QCOMPARE(int(found->first), kind);
    // Nothing else weighs more than news: a warning does not spill over to
    // the channel's next line.
    const qsizetype weighty = std::count_if(lines.cbegin(), lines.cend(), [](const auto &entry) {
        return entry.first != MessageKind::Information;
    });
    QVERIFY2(weighty == (kind == int(MessageKind::Information) ? 0 : 1), qPrintable(all));
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
