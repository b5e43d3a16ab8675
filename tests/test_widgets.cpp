// The window's own widgets: the selector group, the channel list's batches,
// bound and scrolling, and the error report with its full stop.
#include "widgets/channellist.h"
#include "common/fullstop.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"
#include "testsupport.h"

#include <QClipboard>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void selectorFiresOncePerChange();
    void selectorUserClickFiresLikeProgram();
    void selectorFillsColumnByColumn();
    void errorReportBox();
    void listBatches_data();
    void listBatches();
    void reportLinesNeitherTrimNorScroll();
    void selectedLinesAreCopied();
    void controlBytesShowAsReversedLetters();
};

void TestWidgets::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain gets a stop") << "Invalid numeric input" << "Invalid numeric input.";
    QTest::newRow("empty stays empty") << "" << "";
    QTest::newRow("has a stop") << "Done." << "Done.";
    QTest::newRow("exclamation") << "COM port 3 unavailable!" << "COM port 3 unavailable!";
    QTest::newRow("closing bracket") << "failed (5)" << "failed (5)";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("trailing space") << "a " << "a ";
    QTest::newRow("slash is above the stop") << "path/" << "path/.";
    QTest::newRow("colon gets a stop") << "error:" << "error:.";
    QTest::newRow("digit gets a stop") << "code 5" << "code 5.";
}

void TestWidgets::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(velbrin::withFullStop(message), shown);
}

namespace {
QStringList entries()
{
    QStringList e{QStringLiteral("NONE")};
    for (int k = 1; k <= 10; ++k)
        e << QStringLiteral("C%1").arg(k);
    return e;
}
} // namespace

void TestWidgets::selectorFiresOncePerChange()
{
    widgets::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    QSignalSpy spy(&group, &widgets::RadioGroup::itemIndexChanged);

    group.setItemIndex(3);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 3);
    QVERIFY(group.button(3)->isChecked());

    group.setItemIndex(3); // unchanged: nothing
    QCOMPARE(spy.count(), 1);

    group.setItemIndex(-1); // cleared: nothing fires, nothing checked
    QCOMPARE(spy.count(), 1);
    QCOMPARE(group.itemIndex(), -1);
    for (int i = 0; i < 11; ++i)
        QVERIFY(!group.button(i)->isChecked());

    group.setItemIndex(0);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(group.itemIndex(), 0);

    group.setItemIndex(42); // outside the entries: cleared, silently
    QCOMPARE(group.itemIndex(), -1);
    QCOMPARE(spy.count(), 2);

    // A handler that changes the selection again from inside the event sees
    // the new index at once and nests, as the redirect logic relies on.
    QList<int> order;
    connect(&group, &widgets::RadioGroup::itemIndexChanged, this, [&](int index) {
        order << index;
        if (index == 7)
            group.setItemIndex(0);
    });
    group.setItemIndex(7);
    QCOMPARE(order, (QList<int>{7, 0}));
    QCOMPARE(group.itemIndex(), 0);
}

void TestWidgets::selectorUserClickFiresLikeProgram()
{
    widgets::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    group.setColumns(6);
    group.resize(437, 45);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy spy(&group, &widgets::RadioGroup::itemIndexChanged);

    QTest::mouseClick(group.button(5), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(group.itemIndex(), 5);
    QTest::mouseClick(group.button(5), Qt::LeftButton); // already chosen
    QCOMPARE(spy.count(), 1);
    QTest::mouseClick(group.button(0), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(group.itemIndex(), 0);
}

void TestWidgets::selectorFillsColumnByColumn()
{
    widgets::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    group.setColumns(6);
    group.resize(437, 45);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));

    // Six columns of two rows: NONE above C1, C2 above C3, ..., C10 alone.
    const int columnWidth = (437 - 10) / 6;
    for (int i = 0; i < 11; ++i) {
        const QRect g = group.button(i)->geometry();
        QCOMPARE(g.x(), 8 + (i / 2) * columnWidth);
        QCOMPARE(g.width(), columnWidth);
    }
    QVERIFY(group.button(0)->geometry().y() < group.button(1)->geometry().y());
    QCOMPARE(group.button(10)->geometry().y(), group.button(0)->geometry().y());
    QCOMPARE(group.button(9)->geometry().y(), group.button(1)->geometry().y());
    QCOMPARE(group.button(0)->geometry().y(), group.fontMetrics().height() + 1);
}

void TestWidgets::errorReportBox()
{
    testsupport::DialogAnswerer answerer;
    widgets::showErrorReport(QStringLiteral("Invalid numeric input"));
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Velbrin for QZ"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Invalid numeric input."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
}

namespace {

QStringList numbered(const QString &prefix, int first, int last)
{
    QStringList lines;
    for (int i = first; i <= last; ++i)
        lines.append(QStringLiteral("%1 %2").arg(prefix).arg(i));
    return lines;
}

} // namespace

void TestWidgets::listBatches_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QList<int>>("batches"); // lines per batch, numbered on across batches
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<bool>("follows");

    QTest::newRow("8: at the threshold, no follow") << 8 << QList<int>{8} << 8 << false;
    QTest::newRow("8: ninth line follows") << 8 << QList<int>{8, 1} << 9 << true;
    QTest::newRow("15: fifteen lines one by one, no follow") << 15 << QList<int>(15, 1) << 15 << false;
    QTest::newRow("15: sixteenth follows") << 15 << QList<int>{16} << 16 << true;
    QTest::newRow("200 kept") << 8 << QList<int>{100, 100} << 200 << true;
    QTest::newRow("201st drops the oldest") << 8 << QList<int>{200, 1} << 200 << true;
    QTest::newRow("one batch longer than the list") << 8 << QList<int>{1000} << 200 << true;
    QTest::newRow("a long batch onto a full list") << 15 << QList<int>{150, 150, 299} << 200 << true;
}

// However the lines come in batches, the list holds what it would hold had
// each been added on its own: the last 200, in order.
void TestWidgets::listBatches()
{
    QFETCH(int, threshold);
    QFETCH(QList<int>, batches);
    QFETCH(int, expectedCount);
    QFETCH(bool, follows);

    widgets::ChannelList list(14);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    int total = 0;
    for (const int size : batches) {
        list.addDisplayLines(numbered(QStringLiteral("line"), total + 1, total + size), threshold);
        total += size;
    }

    QCOMPARE(list.count(), expectedCount);
    QCOMPARE(list.lines(), numbered(QStringLiteral("line"), total - expectedCount + 1, total));
    // Laid out at once: the rows are there to paint without waiting for the
    // event loop.
    QVERIFY(list.indexAt(QPoint(2, 2)).isValid());
    QScrollBar *bar = list.verticalScrollBar();
    if (follows) {
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(list.indexAt(QPoint(2, list.viewport()->height() - 3)).data().toString(),
                 QStringLiteral("line %1").arg(total));
    } else {
        QCOMPARE(bar->value(), 0);
    }
}

void TestWidgets::reportLinesNeitherTrimNorScroll()
{
    widgets::ChannelList list(14);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (const QString &line : numbered(QStringLiteral("report"), 0, 199))
        list.addPlainLine(line);
    list.addPlainLine(QStringLiteral("one more"));
    QCOMPARE(list.count(), 201);
    QCOMPARE(list.verticalScrollBar()->value(), 0);

    // The next display line trims back to 200, oldest first.
    list.addDisplayLines({QStringLiteral("datagram")}, 8);
    QCOMPARE(list.count(), 200);
    QCOMPARE(list.lines().first(), QStringLiteral("report 2"));
    QCOMPARE(list.lines().last(), QStringLiteral("datagram"));
}

void TestWidgets::selectedLinesAreCopied()
{
    widgets::ChannelList list(14);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addDisplayLines({QStringLiteral("a"), QStringLiteral("b\u240Dc"), QStringLiteral("d"), QStringLiteral("e")}, 8);

    // Picked out of order, copied in the list's order, as shown.
    list.selectionModel()->select(list.model()->index(3, 0), QItemSelectionModel::Select);
    list.selectionModel()->select(list.model()->index(1, 0), QItemSelectionModel::Select);
    QCOMPARE(list.selectedText(), QStringLiteral("b\u240Dc\ne"));

    QGuiApplication::clipboard()->clear();
    list.setFocus();
    QTest::keySequence(&list, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\u240Dc\ne"));
}

namespace {

// How many pixels of a shown one-line list are in the text colour.
int inkPixels(const QString &line)
{
    widgets::ChannelList list(14);
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::yellow);
    list.setPalette(palette);
    list.resize(300, 40);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        return -1;
    list.addDisplayLines({line}, 8);
    const QImage image = list.viewport()->grab().toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y) == QColor(Qt::yellow);
    }
    return ink;
}

} // namespace

// A control byte's symbol is drawn as its caret letter in reverse video: a
// whole cell in the text colour, far more ink than the plain letter.
void TestWidgets::controlBytesShowAsReversedLetters()
{
    const int plain = inkPixels(QStringLiteral("LAP 12JTIME"));
    const int control = inkPixels(QStringLiteral("LAP 12\u240ATIME"));
    QVERIFY(plain > 0);
    const int cell = QFontMetrics(widgets::ChannelList(14).font()).horizontalAdvance(QLatin1Char('M'));
    QVERIFY2(control > plain + cell * 6, qPrintable(QStringLiteral("%1 against %2").arg(control).arg(plain)));
}

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
