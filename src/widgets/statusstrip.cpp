/*
 * Shows one block of coloured text pieces per segment, stacked from top to bottom. setSegment()
 * stores the pieces and asks for a repaint of that block alone; paintEvent() and shownLines() both
 * go through layOut(), so the reported lines are those that are painted. Nothing of the layout is
 * kept, so it follows the current size and font. When room is short, pieces are dropped from the
 * end, down to the segment's essential ones.
 */
#include "widgets/statusstrip.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <map>
#include <optional>

namespace widgets {

namespace {

// Between one channel's block and the next.
constexpr int BlockGap = 6;

bool samePieces(const QList<StatusStrip::Piece> &a, const QList<StatusStrip::Piece> &b)
{
    // Given both end iterators, std::equal also returns false for lists of different lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.text == y.text && x.problem == y.problem && x.newLine == y.newLine;
    });
}

} // namespace

StatusStrip::StatusStrip(int segments, QWidget *parent) : QWidget(parent), m_segments(segments)
{
    // Qt then does not clear the background first, so paintEvent() has to fill the whole exposed
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StatusStrip::setSegment(int index, const QList<Piece> &pieces, int essential, const QString &toolTip)
{
    Segment &segment = m_segments[index];
    // Stored before the early return: a new tool tip alone needs no repaint, but must not be lost.
    segment.toolTip = toolTip;
    if (samePieces(segment.pieces, pieces) && segment.essential == essential)
        return;
    segment.pieces = pieces;
    segment.essential = essential;
    update(segmentRect(index));
}

// Joins all the pieces, including those that layOut() leaves out for want of room.
QString StatusStrip::text(int index) const
{
    QStringList words;
    for (const Piece &piece : m_segments.at(index).pieces)
        words << piece.text;
    return words.join(QLatin1Char(' '));
}

bool StatusStrip::isProblem(int index) const
{
    const QList<Piece> &pieces = m_segments.at(index).pieces;
    return std::any_of(pieces.begin(), pieces.end(), [](const Piece &piece) { return piece.problem; });
}

void StatusStrip::setColours(const QColor &normal, const QColor &problem)
{
    m_normal = normal;
    m_problem = problem;
    update();
}

QRect StatusStrip::segmentRect(int index) const
{
    const int count = int(m_segments.size());
    // Both edges come from the full height plus one gap, so rounding does not add up and the last
    // block ends at the strip's bottom. At height 94, three blocks span 0 to 27, 33 to 60 and 66
    // to 94.
    const int top = index * (height() + BlockGap) / count;
    const int bottom = (index + 1) * (height() + BlockGap) / count - BlockGap;
    return {0, top, width(), bottom - top};
}

QList<StatusStrip::Placed> StatusStrip::layOut(int index) const
{
    const Segment &segment = m_segments.at(index);
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.height();
    const QRect block = segmentRect(index);
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    const int lines = qMax(1, block.height() / lineHeight);

    // The first `shown` pieces, then "…" when some were left out; null when
    // they take more lines than the block has.
    const auto flow = [&](qsizetype shown) -> std::optional<QList<Placed>> {
        QList<Piece> pieces = segment.pieces.first(shown);
        if (shown < segment.pieces.size())
            pieces.append({QStringLiteral("…"), false, false});
        QList<Placed> placed;
        int x = 0;
        int line = 0;
        for (const Piece &piece : pieces) {
            const int width = metrics.horizontalAdvance(piece.text);
            // A piece at the start of a line stays there even if it is too wide, so no line is
            // left empty. In a block 100 wide with a space of 4, pieces of 40 and 50 sit at 0 and
            // 44; one of 30 would end at 128 and wraps.
            if (x > 0 && (piece.newLine || x + width > block.width())) {
                x = 0;
                ++line;
            }
            placed.append({QPoint(x, line * lineHeight), piece});
            x += width + space;
        }
        if (line >= lines)
            return std::nullopt;
        return placed;
    };
    const qsizetype essential = qMin<qsizetype>(segment.essential, segment.pieces.size());
    // Tries the longest run first, so as few pieces as possible are dropped.
    for (qsizetype shown = segment.pieces.size(); shown > essential; --shown) {
        if (auto placed = flow(shown))
            return *placed;
    }
    // The state and the device show whatever room there is.
    if (auto placed = flow(essential))
        return *placed;
    // Last resort: one essential piece per line, without "…", even where the lines run past the
    // block's bottom.
    QList<Placed> placed;
    for (qsizetype i = 0; i < essential; ++i)
        placed.append({QPoint(0, int(i) * lineHeight), segment.pieces.at(i)});
    return placed;
}

QStringList StatusStrip::shownLines(int index) const
{
    // Pieces of one line share a y, and the map's order puts the lines from top to bottom.
    std::map<int, QStringList> lines;
    for (const Placed &placed : layOut(index))
        lines[placed.at.y()] << placed.piece.text;
    QStringList shown;
    for (const auto &[y, words] : lines)
        shown << words.join(QLatin1Char(' '));
    return shown;
}

bool StatusStrip::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        for (int i = 0; i < m_segments.size(); ++i) {
            if (segmentRect(i).contains(help->pos())) {
                // The rectangle makes Qt hide the tip once the mouse leaves this block.
                QToolTip::showText(help->globalPos(), m_segments.at(i).toolTip, this, segmentRect(i));
                return true;
            }
        }
        // The mouse is in the gap between blocks, so a tip still showing is taken down.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void StatusStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    const QFontMetrics metrics = fontMetrics();
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect block = segmentRect(i);
        if (!block.intersects(event->rect()))
            continue;
        for (const Placed &placed : layOut(i)) {
            painter.setPen(placed.piece.problem ? m_problem : m_normal);
            // drawText() takes the baseline, while layOut() gives the top of the line, hence the
            // ascent.
            painter.drawText(block.topLeft() + placed.at + QPoint(0, metrics.ascent()), placed.piece.text);
        }
    }
}

} // namespace widgets
