// Time-of-day text: the current UTC time as a short text such as "9:05:09",
// used to stamp the data log's header line and its creation message.
#pragma once

#include <QString>
#include <QtGlobal>

class QTime;

namespace timeutil {

// A time of day in UTC. The fraction is in ten-thousandths of a second, filled
// from the clock's milliseconds times 10, so its last digit is always 0.
struct TimeOfDay
{
    quint16 hours = 0;
    quint16 minutes = 0;
    quint16 seconds = 0;
    quint16 fraction = 0;
};

// The current time of day in UTC.
TimeOfDay currentTimeOfDay();

// A UTC clock time as a TimeOfDay; an invalid time gives midnight.
TimeOfDay timeOfDayFromUtc(const QTime &t);

// "HH:MM:SS.FFFF", each field padded on the left with "0".
QString formatTimeOfDay(const TimeOfDay &t);

// Drops up to three leading "00:" groups, then one leading "0".
QString stripLeadingZeros(const QString &text);

// Removes the first "." and at most 50 characters from there on.
QString stripFraction(const QString &text);

// The time without leading zero fields and without fraction:
// H:MM:SS most of the day, M:SS in the first hour, S in the first minute.
QString shortTimeText(const TimeOfDay &t);

} // namespace timeutil
