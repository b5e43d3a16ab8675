// A channel's scrolling list. Display lines keep the list to its last 200
// lines and, past the channel's threshold, bring the newest line into view.
// The content changes at once for every line; the scrolling (and with it the
// repaint) is done at most once per frame, so a burst of datagrams costs the
// list almost nothing.
#pragma once

#include <QListWidget>
#include <QTimer>

namespace reception {

class ChannelList final : public QListWidget
{
    Q_OBJECT

public:
    static constexpr int MaxLines = 200;
    static constexpr int FrameMilliseconds = 16;

    explicit ChannelList(int rowHeight, QWidget *parent = nullptr);

    // The line of a received datagram: added at the end; once the list holds
    // more lines than scrollThreshold, trimmed to MaxLines from the front and
    // scrolled so that the newest line shows.
    void addDisplayLine(const QString &line, int scrollThreshold);
    // A report line: added at the end, neither trimmed nor scrolled.
    void addPlainLine(const QString &line);
    // All lines, oldest first.
    QStringList lines() const;

private:
    QTimer m_scroll;
};

} // namespace reception
