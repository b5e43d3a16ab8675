// The channels' status, one block per channel stacked from the top, each
// block's pieces flowed onto as many lines as they need, a piece never
// split. Each block has its tooltip. Only a block whose words changed is
// painted again, so keeping it up to date costs next to nothing, whatever
// else the window is doing.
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
    struct Piece
    {
        QString text;
        bool problem = false; // shown in the warning colour
        bool newLine = false; // starts a line of its own
    };

    StatusStrip(int segments, QWidget *parent = nullptr);

    // The first `essential` pieces always show whole; when the block has no
    // room for the rest, the last ones give way to "…".
    void setSegment(int index, const QList<Piece> &pieces, int essential, const QString &toolTip);
    // All the pieces, one after the other.
    QString text(int index) const;
    // What the block shows, one line of text per line.
    QStringList shownLines(int index) const;
    QString toolTip(int index) const { return m_segments.at(index).toolTip; }
    bool isProblem(int index) const;

    void setColours(const QColor &normal, const QColor &problem);
    QColor normalColour() const { return m_normal; }
    QColor problemColour() const { return m_problem; }

    QRect segmentRect(int index) const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Placed
    {
        QPoint at; // the top left of the word's box, in the block
        Piece piece;
    };
    QList<Placed> layOut(int index) const;

    struct Segment
    {
        QList<Piece> pieces;
        int essential = 0;
        QString toolTip;
    };
    QList<Segment> m_segments;
    QColor m_normal = Qt::lightGray;
    QColor m_problem = QColor(255, 165, 0);
};

} // namespace widgets
