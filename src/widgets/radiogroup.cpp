#include "widgets/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace widgets {

RadioGroup::RadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this))
{
    connect(m_group, &QButtonGroup::idToggled, this, &RadioGroup::onToggled);
}

void RadioGroup::setItems(const QStringList &items)
{
    const auto old = m_group->buttons();
    for (QAbstractButton *b : old) {
        m_group->removeButton(b);
        delete b;
    }
    m_items = items;
    m_index = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        auto *b = new QRadioButton(m_items.at(i), this);
        b->setStyle(style()); // the group's look, where it has one of its own
        b->setObjectName(QStringLiteral("%1_%2").arg(objectName()).arg(i));
        m_group->addButton(b, i);
        b->show();
    }
    placeButtons();
}

void RadioGroup::setColumns(int columns)
{
    m_columns = qMax(1, columns);
    placeButtons();
}

QRadioButton *RadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton *>(m_group->button(index));
}

void RadioGroup::setItemIndex(int index)
{
    if (index < -1 || index >= m_items.size())
        index = -1;
    if (index == m_index)
        return;
    if (index == -1) {
        // An exclusive group cannot uncheck its last button, so lift the rule briefly.
        m_index = -1;
        m_group->setExclusive(false);
        for (QAbstractButton *b : m_group->buttons())
            b->setChecked(false);
        m_group->setExclusive(true);
        return;
    }
    m_index = index;
    m_group->button(index)->setChecked(true); // onToggled sees the index already set
    emit itemIndexChanged(index);
}

void RadioGroup::onToggled(int id, bool checked)
{
    if (!checked || id == m_index)
        return;
    m_index = id;
    emit itemIndexChanged(id);
}

void RadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeButtons();
}

// The columns share the width less 10 pixels, the first starting 8 pixels in;
// the rows share the height below the caption less 5 pixels.
void RadioGroup::placeButtons()
{
    const int count = int(m_items.size());
    if (count == 0)
        return;
    const int rows = (count + m_columns - 1) / m_columns;
    const int captionHeight = fontMetrics().height();
    const int columnWidth = (width() - 10) / m_columns;
    const int rowHeight = qMax(1, (height() - captionHeight - 5) / rows);
    for (int i = 0; i < count; ++i) {
        const int column = i / rows;
        const int row = i % rows;
        m_group->button(i)->setGeometry(8 + column * columnWidth, captionHeight + 1 + row * rowHeight, columnWidth,
                                        rowHeight);
    }
}

} // namespace widgets
