// Time-of-day text: clock reading and the short text built from it.
#include "timeutil/timeofday.h"

#include <QDateTime>
#include <QTime>

namespace timeutil {

TimeOfDay currentTimeOfDay()
{
    return timeOfDayFromUtc(QDateTime::currentDateTimeUtc().time());
}

TimeOfDay timeOfDayFromUtc(const QTime &t)
{
    // An invalid QTime reports -1 for each field, which the casts below would turn into 65535.
    if (!t.isValid())
        return {};
    TimeOfDay result;
    result.hours = static_cast<quint16>(t.hour());
    result.minutes = static_cast<quint16>(t.minute());
    result.seconds = static_cast<quint16>(t.second());
    // At most 999 * 10 = 9990, which fits the four digits formatTimeOfDay() pads to; 45 ms becomes
    // 450, shown as .0450.
    result.fraction = static_cast<quint16>(t.msec() * 10);
    return result;
}

QString formatTimeOfDay(const TimeOfDay &t)
{
    const QChar zero(u'0');
    return QStringLiteral("%1:%2:%3.%4")
        .arg(t.hours, 2, 10, zero)
        .arg(t.minutes, 2, 10, zero)
        .arg(t.seconds, 2, 10, zero)
        .arg(t.fraction, 4, 10, zero);
}

QString stripLeadingZeros(const QString &text)
{
    QString result = text;
    // Clock text matches at most twice, since a dot follows its seconds: 00:00:07.0000 becomes
    // 07.0000.
    for (int i = 0; i < 3; ++i) {
        if (result.startsWith(QLatin1String("00:")))
            result.remove(0, 3);
    }
    // One zero only, so midnight's 00.0000 keeps a digit and shortTimeText() gives 0.
    if (result.startsWith(u'0'))
        result.remove(0, 1);
    return result;
}

QString stripFraction(const QString &text)
{
    // The cut is bounded at 50 characters; on clock text that is the whole fraction.
    QString result = text;
    const qsizetype dot = result.indexOf(u'.');
    // Without a dot the index is -1, which remove() would count from the end.
    if (dot >= 0)
        result.remove(dot, 50);
    return result;
}

QString shortTimeText(const TimeOfDay &t)
{
    return stripFraction(stripLeadingZeros(formatTimeOfDay(t)));
}

} // namespace timeutil
