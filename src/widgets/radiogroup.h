// A captioned group of radio buttons with one selection index, laid out in
// columns that are filled top to bottom, then left to right.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace widgets {

class RadioGroup final : public QGroupBox
{
    Q_OBJECT

public:
    explicit RadioGroup(const QString &caption, QWidget *parent = nullptr);

    // Replaces the entries; the selection becomes -1 without an event.
    void setItems(const QStringList &items);
    QStringList items() const { return m_items; }
    void setColumns(int columns);
    int columns() const { return m_columns; }

    // -1 means nothing is chosen.
    int itemIndex() const { return m_index; }
    // Choosing another entry emits itemIndexChanged, exactly as a click does.
    // The index already shown, or -1 (clears the choice), emits nothing; an
    // index outside the entries clears the choice too.
    void setItemIndex(int index);

    QRadioButton *button(int index) const;

signals:
    void itemIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();
    void onToggled(int id, bool checked);

    QStringList m_items;
    QButtonGroup *m_group = nullptr;
    int m_columns = 1;
    int m_index = -1;
};

} // namespace widgets
