/*
 * Turns a snapshot of the channels' readings into space-separated key=value text, and checks
 * whether a text has the shape of such a report. statusReport() writes a line per channel, taking
 * the words for the enum fields from two helpers, and recordingReport() makes the separate line
 * that goes after them. isStatusReport() looks at the number of lines, the closing line feed and
 * how the lines start, so a change to the first field or to the number of lines has to be made on
 * both sides.
 */
#include "relay/statusreport.h"

#include <QList>

namespace relay {

namespace {

const char *listeningWord(ChannelReading::Listening listening)
{
    switch (listening) {
    case ChannelReading::Listening::Yes:
        return "yes";
    case ChannelReading::Listening::Taken:
        return "taken";
    case ChannelReading::Listening::Waiting:
        break;
    }
    return "waiting";
}

const char *deviceStateWord(ChannelReading::Device device)
{
    switch (device) {
    case ChannelReading::Device::Open:
        return "open";
    case ChannelReading::Device::Gone:
        return "gone";
    case ChannelReading::Device::None:
        break;
    }
    return "none";
}

} // namespace

QByteArray statusReport(const RelaySnapshot &snapshot)
{
    QByteArray text;
    for (int c = 0; c < int(snapshot.size()); ++c) {
        const ChannelReading &r = snapshot[c];
        // The COM number stays for a device that has gone: with COM7 lost the line reads
        // device=COM7 device_state=gone.
        const QByteArray device =
            r.device == ChannelReading::Device::None ? QByteArray("none") : "COM" + QByteArray::number(r.comNumber);
        text += "channel=" + QByteArray::number(c) + " port=" + QByteArray::number(r.udpPort)
                + " listening=" + listeningWord(r.listening) + " received=" + QByteArray::number(r.received)
                + " relayed=" + QByteArray::number(r.relayed) + " refused=" + QByteArray::number(r.refused)
                + " too_long=" + QByteArray::number(r.tooLong) + " logged=" + QByteArray::number(r.logged)
                + " device=" + device + " device_state=" + deviceStateWord(r.device) + " backlog_bytes="
                + QByteArray::number(r.backlogBytes) + " backlog_ms=" + QByteArray::number(r.backlogMilliseconds())
                + " last_received_ms=" + QByteArray::number(r.msSinceLastDatagram) + " cut=" + QByteArray::number(r.cut)
                + " superseded=" + QByteArray::number(r.superseded) + '\n';
    }
    return text;
}

QByteArray recordingReport(bool writing, qint64 bytes, qint64 recorded, qint64 dropped, const QString &file)
{
    // A line feed in the file's name becomes a space, since it would break the one line into two.
    return "recording=" + QByteArray(writing ? "on" : "stopped") + " bytes=" + QByteArray::number(bytes)
           + " recorded=" + QByteArray::number(recorded) + " dropped=" + QByteArray::number(dropped)
           + " file=" + file.toUtf8().replace('\n', ' ') + '\n';
}

bool isStatusReport(QByteArrayView text)
{
    // The last line's feed leaves an empty piece after it.
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    // With five channels the split gives 6 pieces, or 7 with the recording's line. The size is
    // tested first so that at() stays in range.
    const bool recording =
        lines.size() == velbrin::ChannelCount + 2 && lines.at(velbrin::ChannelCount).startsWith("recording=");
    if ((lines.size() != velbrin::ChannelCount + 1 && !recording) || !lines.last().isEmpty())
        return false;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        // The space after the number keeps channel=1 from matching channel=10.
        if (!lines.at(c).startsWith("channel=" + QByteArray::number(c) + ' '))
            return false;
    }
    return true;
}

} // namespace relay
