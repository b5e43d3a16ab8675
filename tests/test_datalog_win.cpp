// The data log on Windows: how a file is shared by the way it is opened (a
// log another program has locked, a log written shared for reading only).
#include "storage/datalog.h"
#include "storage/regularfile.h"
#include "test_datalog.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace storage;

class TestDatalogWin : public QObject
{
    Q_OBJECT

private slots:
    // The storage's reports reach the category, where Reports collects them.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true")); }
    void lockedLogIsKept();
    void writingSharesForReadingOnly();
};

void TestDatalogWin::lockedLogIsKept()
{
    // Another program holds the log and lets nobody else open it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = MorningHeader + "kept\r\n";
    QVERIFY(writeFile(logPath(dir), old));
    const HANDLE holder =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(logPath(dir)).utf16()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    {
        const auto release = qScopeGuard([&] { ::CloseHandle(holder); });
        const DatalogReport report = countDatalogLines(dir.path());
        QCOMPARE(report.message(), QString());
        QCOMPARE(report.valueOr({}).size(), 1);
        QVERIFY2(report.valueOr({}).first().startsWith(QLatin1String("Datalog file datalog.txt cannot be read: ")),
                 qPrintable(report.valueOr({}).first()));
        QVERIFY(!appendToDatalog(dir.path(), "text"));
    }
    QCOMPARE(readFile(logPath(dir)), old);
}

void TestDatalogWin::writingSharesForReadingOnly()
{
    // While the program writes to its log, others may read it but not write.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(createDatalog(dir.path(), MorningTime).message(), QString());
    QFile log(logPath(dir));
    QVERIFY(openRegularFile(log, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly
                                     | QIODevice::Unbuffered));
    const std::wstring name = QDir::toNativeSeparators(logPath(dir)).toStdWString();
    const DWORD anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, anySharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD writerError = ::GetLastError();
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    QVERIFY(writer == INVALID_HANDLE_VALUE);
    QCOMPARE(writerError, DWORD(ERROR_SHARING_VIOLATION));

    const HANDLE reader =
        ::CreateFileW(name.c_str(), GENERIC_READ, anySharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
    QCOMPARE(log.write("text\r\n"), qint64(6));
    QCOMPARE(readFile(logPath(dir)), MorningHeader + "text\r\n");
}

QTEST_GUILESS_MAIN(TestDatalogWin)
#include "test_datalog_win.moc"
