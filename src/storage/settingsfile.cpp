// The settings file: a forgiving reader for hand-edited files and an atomic writer.
#include "storage/settingsfile.h"

#include "platform/diagnostics.h"
#include "storage/crtext.h"
#include "storage/regularfile.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>

#include <optional>

namespace storage {

namespace {

// A value's token is cut here; the rest of the run goes with the line.
constexpr qsizetype MaxTokenLength = 32;

int digitValue(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal with an optional sign in the signed 32-bit range, or unsigned hex
// ("$", "x", "X", "0x", "0X") of at most 32 bits read as two's complement.
std::optional<qint32> parseNumber(QByteArrayView token)
{
    int base = 10;
    bool negative = false;
    if (token.startsWith("0x") || token.startsWith("0X")) {
        base = 16;
        token = token.sliced(2);
    } else if (token.startsWith('$') || token.startsWith('x') || token.startsWith('X')) {
        base = 16;
        token = token.sliced(1);
    } else if (token.startsWith('+') || token.startsWith('-')) {
        negative = token.startsWith('-');
        token = token.sliced(1);
    }
    if (token.isEmpty())
        return std::nullopt;

    const qint64 limit = base == 16 ? 0xFFFFFFFFLL : negative ? 0x80000000LL : 0x7FFFFFFFLL;
    qint64 value = 0;
    for (const char c : token) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    else if (value > 0x7FFFFFFFLL)
        value -= 0x100000000LL; // hex above 7FFFFFFF is a negative number
    return static_cast<qint32>(value);
}

QString settingsPath(const QString &directory)
{
    return QDir(directory).filePath(QLatin1String(SettingsFileName));
}

} // namespace

velbrin::Result<> readSettings(QIODevice &in, velbrin::PortAssignments &assignments, bool *ranOnPastLf)
{
    CrTextReader reader(in);
    for (qint32 &value : assignments) {
        reader.skipBlanks();
        if (reader.hasError())
            return velbrin::Result<>::failure(reader.errorString());
        if (reader.atEnd()) {
            value = 0;
            continue;
        }

        const QByteArray token = reader.takeWord(MaxTokenLength);
        if (reader.hasError())
            return velbrin::Result<>::failure(reader.errorString());
        const std::optional<qint32> number = parseNumber(token);
        if (!number)
            return velbrin::Result<>::failure(QStringLiteral("Invalid numeric input"));
        value = *number;

        reader.skipLine(ranOnPastLf);
        if (reader.hasError())
            return velbrin::Result<>::failure(reader.errorString());
    }
    return velbrin::Result<>::success();
}

velbrin::Result<> loadSettings(const QString &directory, velbrin::PortAssignments &assignments)
{
    QFile file(settingsPath(directory));
    if (!mayFollow(file.fileName()) || !openRegularFile(file, QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        assignments.fill(0);
        return velbrin::Result<>::success();
    }
    bool ranOnPastLf = false;
    velbrin::Result<> read = readSettings(file, assignments, &ranOnPastLf);
    if (ranOnPastLf) {
        // Read as the file's rules say all the same: a file written by this
        // program never has such lines. Whoever edited it should hear why
        // their later choices did not count (and will be saved over).
        platform::reportProblem(
            QStringLiteral("%1: lines end with CR LF; a line that ends with LF alone runs on to the next CR, "
                           "so the values on the lines after it were not read")
                .arg(QDir::toNativeSeparators(settingsPath(directory))));
    }
    return read;
}

bool saveSettings(const QString &directory, const velbrin::PortAssignments &assignments)
{
    QByteArray text;
    for (const qint32 value : assignments)
        text += QByteArray::number(value) + "\r\n";

    // Written beside the old file and renamed over it once it is on the disk,
    // so a crash or a full disk mid-write leaves the previous settings whole.
    // A write the disk refuses, when it is made or only at fsync, cancels the
    // save. (Not QSaveFile: in Qt 6.4 its commit() misses a flush that fails
    // there and puts an empty file in the old one's place, its temporary file
    // has a new name each time, and it follows a link to a device.)
    return replaceRegularFile(settingsPath(directory), text);
}

} // namespace storage
