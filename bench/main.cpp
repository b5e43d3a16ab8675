// velbrin_bench: runs the real window in this process on free ports in a
// temporary directory and prints how datagrams get through it.
//   velbrin_bench [reception|serial|datalog|all] [--seconds S] [--burst N]
//                 [--log-size BYTES[K|M|G]] [--settle-ms MS]
#include "scenarios.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <thread>

namespace {

// "1G", "256M", "4096K" or plain bytes (binary multiples); -1 when malformed.
qint64 parseSize(QString text)
{
    text = text.trimmed().toUpper();
    qint64 unit = 1;
    if (text.endsWith(u'K') || text.endsWith(u'M') || text.endsWith(u'G')) {
        unit = text.endsWith(u'K') ? 1024 : text.endsWith(u'M') ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value > 0 ? qint64(value * double(unit)) : -1;
}

// The offscreen platform says this once for every window shown; the tables
// read better without it. Everything else goes out as usual.
QtMessageHandler defaultHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    defaultHandler(type, context, message);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));
    // Windows come and go between scenarios; none of that ends the benchmark.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the velbrin window in-process: reception, serial relay, data log."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("reception, serial, datalog or all (the default)"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each steady-rate run (default 3)."), QStringLiteral("S"), QStringLiteral("3"));
    const QCommandLineOption burst(QStringLiteral("burst"), QStringLiteral("Datagrams in a back-to-back burst (default 10000)."), QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption logSize(QStringLiteral("log-size"), QStringLiteral("Size of the log that is counted (default 1G)."), QStringLiteral("BYTES"), QStringLiteral("1G"));
    const QCommandLineOption settleMs(QStringLiteral("settle-ms"), QStringLiteral("Quiet time after which a run counts as over (default 2000)."), QStringLiteral("MS"), QStringLiteral("2000"));
    parser.addOptions({seconds, burst, logSize, settleMs});
    parser.process(application);

    bench::Options options;
    bool ok = true;
    bool good = false;
    options.seconds = parser.value(seconds).toDouble(&good);
    ok = ok && good && options.seconds > 0;
    options.burst = parser.value(burst).toInt(&good);
    ok = ok && good && options.burst > 0;
    options.logBytes = parseSize(parser.value(logSize));
    ok = ok && options.logBytes > 0;
    options.settleMs = parser.value(settleMs).toInt(&good);
    ok = ok && good && options.settleMs > 0;
    const QString scenario = parser.positionalArguments().value(0, QStringLiteral("all"));
    const QStringList known{QStringLiteral("reception"), QStringLiteral("serial"), QStringLiteral("datalog"), QStringLiteral("all")};
    if (!ok || !known.contains(scenario) || parser.positionalArguments().size() > 1) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

    bench::say(QStringLiteral("velbrin_bench %1  Qt %2  %3 cores  load %4  platform %5")
                   .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), QString::fromLatin1(qVersion()))
                   .arg(std::thread::hardware_concurrency())
                   .arg(loadAverage(), QGuiApplication::platformName()));
    bench::say(QStringLiteral("seconds %1  burst %2  log size %3 bytes  settle %4 ms")
                   .arg(options.seconds).arg(options.burst).arg(options.logBytes).arg(options.settleMs));

    int failures = 0;
    if (scenario == QLatin1String("reception") || scenario == QLatin1String("all"))
        failures += bench::runReception(options);
    if (scenario == QLatin1String("serial") || scenario == QLatin1String("all"))
        failures += bench::runSerial(options);
    if (scenario == QLatin1String("datalog") || scenario == QLatin1String("all"))
        failures += bench::runDatalog(options);
    return failures == 0 ? 0 : 1;
}
