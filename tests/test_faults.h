// What the fault tests share: the program's file names, numbered texts, and
// the texts of a data log read back with a check that its lines are whole.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

inline const QString SettingsName = QStringLiteral("velbrink7.dat");
inline const QString LogName = QStringLiteral("datalog.txt");
inline const QString CreatedLine = QStringLiteral("Datalog file datalog.txt created at ");

inline QByteArray numbered(const char *prefix, int i, int size = 0)
{
    QByteArray text = prefix + QByteArray::number(i).rightJustified(4, '0');
    if (size > text.size())
        text += QByteArray(size - text.size(), '.');
    return text;
}

// The texts of a data log after its header line, checking on the way that
// it holds whole lines only: every line ends in CR LF, the last one too.
inline QList<QByteArray> loggedTexts(const QByteArray &log, QString *problem)
{
    QList<QByteArray> lines = log.split('\n');
    if (lines.isEmpty() || !lines.first().startsWith("File created at ")) {
        *problem = QStringLiteral("no header line");
        return {};
    }
    if (!lines.last().isEmpty()) {
        *problem = QStringLiteral("the log ends in a part line: \"%1\"").arg(QString::fromLatin1(lines.last().left(60)));
        return {};
    }
    lines.removeFirst();
    lines.removeLast();
    for (QByteArray &line : lines) {
        if (!line.endsWith('\r')) {
            *problem = QStringLiteral("a line without CR LF: \"%1\"").arg(QString::fromLatin1(line.left(60)));
            return {};
        }
        line.chop(1);
    }
    problem->clear();
    return lines;
}
