#include "widgets/statusstrip.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace widgets {

StatusStrip::StatusStrip(int segments, QWidget *parent) : QWidget(parent), m_segments(segments)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StatusStrip::setSegment(int index, const QString &text, const QString &toolTip, bool problem)
{
    Segment &segment = m_segments[index];
    segment.toolTip = toolTip;
    if (segment.text == text && segment.problem == problem)
        return;
    segment.text = text;
    segment.problem = problem;
    update(segmentRect(index));
}

void StatusStrip::setColours(const QColor &normal, const QColor &problem)
{
    m_normal = normal;
    m_problem = problem;
    update();
}

QRect StatusStrip::segmentRect(int index) const
{
    const int width = this->width() / int(m_segments.size());
    return {index * width, 0, width, height()};
}

bool StatusStrip::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int width = qMax(1, this->width() / int(m_segments.size()));
        const int index = qBound(0, help->pos().x() / width, int(m_segments.size()) - 1);
        QToolTip::showText(help->globalPos(), m_segments.at(index).toolTip, this, segmentRect(index));
        return true;
    }
    return QWidget::event(event);
}

void StatusStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect rect = segmentRect(i);
        if (!rect.intersects(event->rect()))
            continue;
        const Segment &segment = m_segments.at(i);
        painter.setPen(segment.problem ? m_problem : m_normal);
        const QRect room = rect.adjusted(0, 0, -4, 0);
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(segment.text, Qt::ElideRight, room.width()));
    }
}

} // namespace widgets
