#include "widgets/channellist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace widgets {

namespace {

// The letter of a byte the list draws as one reversed cell rather than as
// a character. A control byte 0x00 to 0x1F or DEL has the letter of its
// caret notation (J for LF, M for CR, ? for DEL). A byte Windows-1252 has no
// character for has the same letter in lower case, as `cat -v`'s M-^A has
// it in upper case: a for 0x81, m for 0x8D, o for 0x8F, p for 0x90, } for
// 0x9D. A line holds a control byte as its symbol (U+2400 + code, DEL as
// U+2421) and one of those five bytes as the C1 control of that code
// (reception::displayLine()); the other bytes from 0x80 to 0x9F are the
// characters Windows-1252 has for them, drawn as text.
QChar cellLetter(QChar character)
{
    const char16_t code = character.unicode();
    if (code >= 0x2400 && code < 0x2420)
        return QChar(char16_t(code - 0x2400 + 0x40));
    if (code == 0x2421)
        return QLatin1Char('?');
    if (code >= 0x80 && code < 0x9f)
        return QChar(char16_t(code - 0x20));
    return {};
}

int pixelSize(const QFont &font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// The cells' letters are bold and drawn without smoothing, at the largest
// size whose line fits the cell.
QFont cellFont(const QFont &itemFont, int cellHeight)
{
    QFont font = itemFont;
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    for (int size = pixelSize(font); QFontMetrics(font).height() > cellHeight + 1 && size > 7;)
        font.setPixelSize(--size);
    return font;
}

// One letter in its cell: where a line centred in the cell puts it, moved
// so that its strokes lie inside the cell with a pixel of the cell's colour
// all round (an underscore or an ¿ would otherwise be cut at the bottom, an
// @ at the sides), in a smaller size where it is too big for that. Measured
// by the glyph's ink in the font the platform resolved, whatever its line
// height says; where that font lacks the letter, Qt draws and measures it in
// a font that has it.
struct PlacedLetter
{
    QFont font;
    QPoint origin; // of the baseline, from the cell's top left
};

PlacedLetter placeLetter(const QFont &cellFont, QChar letter, QSize cell)
{
    PlacedLetter placed{cellFont, {}};
    for (int size = pixelSize(placed.font);; --size) {
        if (size != pixelSize(placed.font))
            placed.font.setPixelSize(size);
        const QFontMetricsF metrics(placed.font);
        const QRectF ink = metrics.tightBoundingRect(letter);
        // The ink's pixels run from floor(origin + ink's edge) to just
        // before ceil(origin + its far edge); both within 1 .. cell - 2.
        const qreal top = std::ceil(1 - ink.top());
        const qreal bottom = std::floor(cell.height() - 1 - ink.bottom());
        const qreal left = std::ceil(1 - ink.left());
        const qreal right = std::floor(cell.width() - 1 - ink.right());
        if ((top <= bottom && left <= right) || size <= 6) {
            const qreal centred = (cell.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
            const qreal middle = (cell.width() - ink.width()) / 2 - ink.left();
            placed.origin = QPoint(int(qMax(left, qMin(right, std::round(middle)))),
                                   int(qMax(top, qMin(bottom, std::round(centred)))));
            return placed;
        }
    }
}

// Every row has the same fixed height, so the view never measures its items.
// A control byte is drawn as its caret letter in reverse video, one cell
// wide: the symbols fonts have for them are too small to read at this size,
// and fonts have none for the C1 controls. The letter is bold
// and drawn without smoothing, so that every one of its pixels has the
// full contrast of the list's two colours.
class ChannelRowDelegate final : public QStyledItemDelegate
{
public:
    ChannelRowDelegate(int rowHeight, QObject *parent) : QStyledItemDelegate(parent), m_rowHeight(rowHeight) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_rowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data().toString();
        if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return !cellLetter(c).isNull(); })) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        item.text.clear();
        const QWidget *view = item.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, view);

        const bool selected = item.state & QStyle::State_Selected;
        const QColor ink = item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor paper = item.palette.color(selected ? QPalette::Highlight : QPalette::Base);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
        const QFontMetrics metrics(item.font);
        const QSize cellSize(metrics.horizontalAdvance(QLatin1Char('M')), textRect.height() - 2);
        if (item.font != m_lettersFont || cellSize != m_lettersCell) {
            m_letters.clear();
            m_lettersFont = item.font;
            m_lettersCell = cellSize;
            m_cellFont = cellFont(item.font, cellSize.height());
        }
        painter->save();
        painter->setClipRect(textRect);
        int x = textRect.left() + style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        qsizetype run = 0;
        const auto drawRun = [&](qsizetype end) {
            const QString part = text.mid(run, end - run);
            painter->setFont(item.font);
            painter->setPen(ink);
            painter->drawText(QRect(x, textRect.top(), textRect.right() - x + 1, textRect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part);
            x += metrics.horizontalAdvance(part);
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar letter = cellLetter(text.at(i));
            if (letter.isNull())
                continue;
            drawRun(i);
            const QRect box(QPoint(x, textRect.top() + 1), cellSize);
            painter->fillRect(box, ink);
            auto placed = m_letters.constFind(letter.unicode());
            if (placed == m_letters.cend())
                placed = m_letters.insert(letter.unicode(), placeLetter(m_cellFont, letter, cellSize));
            painter->setFont(placed->font);
            painter->setPen(paper);
            painter->drawText(box.topLeft() + placed->origin, QString(letter));
            x += cellSize.width();
            run = i + 1;
        }
        drawRun(text.size());
        painter->restore();
    }

private:
    int m_rowHeight = 14;
    // The cells' letters, placed for the last font and cell size drawn.
    mutable QFont m_lettersFont;
    mutable QSize m_lettersCell;
    mutable QFont m_cellFont;
    mutable QHash<char16_t, PlacedLetter> m_letters;
};

} // namespace

int ChannelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ChannelListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_lines.size())
        return {};
    return m_lines.at(index.row());
}

void ChannelListModel::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_lines.size());
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    m_lines.append(lines);
    endInsertRows();
}

void ChannelListModel::removeFirst(int count)
{
    count = qMin(count, int(m_lines.size()));
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, count - 1);
    m_lines.remove(0, count);
    endRemoveRows();
}

void ChannelListModel::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

ChannelList::ChannelList(int rowHeight, QWidget *parent) : QListView(parent), m_model(new ChannelListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setItemDelegate(new ChannelRowDelegate(rowHeight, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto *copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ChannelList::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString ChannelList::selectedText() const
{
    QModelIndexList selected = selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : std::as_const(selected))
        lines.append(m_model->lines().at(index.row()));
    return lines.join(QLatin1Char('\n'));
}

void ChannelList::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ChannelList::addDisplayLines(const QStringList &lines, int scrollThreshold)
{
    if (lines.isEmpty())
        return;
    const qsizetype total = count() + lines.size();
    if (total <= scrollThreshold) {
        m_model->append(lines);
        executeDelayedItemsLayout();
        return;
    }
    // Past the threshold every line trims the list to MaxLines, so the
    // batch ends with the last MaxLines of old and new lines together.
    const qsizetype excess = qMax<qsizetype>(0, total - MaxLines);
    const qsizetype fromOld = qMin<qsizetype>(excess, count());
    m_model->removeFirst(int(fromOld));
    m_model->append(lines.mid(excess - fromOld));
    executeDelayedItemsLayout();
    scrollToBottom();
}

void ChannelList::addPlainLine(const QString &line)
{
    m_model->append({line});
    executeDelayedItemsLayout();
}

void ChannelList::clear()
{
    m_model->clear();
    executeDelayedItemsLayout();
}

} // namespace widgets
