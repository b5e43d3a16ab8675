// What the settings file's tests share: the choices as an array, what they
// hold before a load, the file's place, and a comparison that prints both.
#pragma once

#include "storage/settingsfile.h"

#include <QMetaType>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using Assignments = std::array<qint32, 5>;

Q_DECLARE_METATYPE(Assignments)

// What the channels hold before a load, so that untouched ones show.
inline const Assignments Before{7, 7, 7, 7, 7};

inline QString settingsPath(const QTemporaryDir &dir)
{
    return dir.filePath(QLatin1String(storage::SettingsFileName));
}

inline QString describe(const Assignments &a)
{
    return QStringLiteral("{%1, %2, %3, %4, %5}").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]).arg(a[4]);
}

// Compares two sets of port choices and prints both on a mismatch.
#define COMPARE_ASSIGNMENTS(actual, expected)                                                                  \
    QVERIFY2((actual) == (expected),                                                                           \
             qPrintable(QStringLiteral("got %1, expected %2").arg(describe(actual), describe(expected))))
