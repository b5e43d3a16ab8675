// The strip of status lines under the panels: one short text per channel,
// side by side, each with a tooltip. It is one widget that paints only the
// segment whose text changed, so keeping it up to date costs next to
// nothing, whatever else the window is doing.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace widgets {

class StatusStrip final : public QWidget
{
    Q_OBJECT

public:
    StatusStrip(int segments, QWidget *parent = nullptr);

    // A problem is shown in the warning colour.
    void setSegment(int index, const QString &text, const QString &toolTip, bool problem);
    QString text(int index) const { return m_segments.at(index).text; }
    QString toolTip(int index) const { return m_segments.at(index).toolTip; }
    bool isProblem(int index) const { return m_segments.at(index).problem; }

    void setColours(const QColor &normal, const QColor &problem);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect segmentRect(int index) const;

    struct Segment
    {
        QString text;
        QString toolTip;
        bool problem = false;
    };
    QList<Segment> m_segments;
    QColor m_normal = Qt::lightGray;
    QColor m_problem = QColor(255, 165, 0);
};

} // namespace widgets
