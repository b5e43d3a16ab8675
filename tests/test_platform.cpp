// The platform layer's own widgets and rules: the selector group and the
// error report's full stop.
#include "platform/messages.h"
#include "platform/radiogroup.h"
#include "testsupport.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

// Checks two independent parts of the platform layer, with Qt Test running the private slots in
// the order they are declared. The full stop rule is tested first as a plain string function over
// a table of rows, and again at the end through the message box that displays its result. In
// between, three tests each build their own selector group from the same eleven entries, so no
// selection carries over. They cover changes made by the program, changes made by mouse clicks,
// and the geometry of the buttons.
class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void selectorFiresOncePerChange();
    void selectorUserClickFiresLikeProgram();
    void selectorFillsColumnByColumn();
    void errorReportBox();
};

// The rows pin a rule on the last character alone: a stop is added when its code is above that of
// '.' (0x2E). So '/' (0x2F), '5' (0x35) and ':' (0x3A) get one, while ' ' (0x20), '!' (0x21), ')'
// (0x29) and ',' (0x2C) do not.
void TestPlatform::fullStop_data()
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

void TestPlatform::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(platform::withFullStop(message), shown);
}

namespace {
// NONE takes index 0, so the index of every other entry equals its number: index 3 is C3, and the
// last valid index is 10.
QStringList entries()
{
    QStringList e{QStringLiteral("NONE")};
    for (int k = 1; k <= 10; ++k)
        e << QStringLiteral("C%1").arg(k);
    return e;
}
} // namespace

void TestPlatform::selectorFiresOncePerChange()
{
    platform::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    // The spy counts over the whole test, so each later count includes the earlier signals.
    QSignalSpy spy(&group, &platform::RadioGroup::itemIndexChanged);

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
    connect(&group, &platform::RadioGroup::itemIndexChanged, this, [&](int index) {
        order << index;
        if (index == 7)
            group.setItemIndex(0);
    });
    // The handler records 7, then selects 0, which emits again before the outer call returns. The
    // final index must stay 0, so the outer call may not write 7 back after emitting.
    group.setItemIndex(7);
    QCOMPARE(order, (QList<int>{7, 0}));
    QCOMPARE(group.itemIndex(), 0);
}

void TestPlatform::selectorUserClickFiresLikeProgram()
{
    platform::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    group.setColumns(6);
    group.resize(437, 45);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy spy(&group, &platform::RadioGroup::itemIndexChanged);

    // With no position given, the click lands at the button's centre, so the group has to be sized
    // and shown first.
    QTest::mouseClick(group.button(5), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(group.itemIndex(), 5);
    QTest::mouseClick(group.button(5), Qt::LeftButton); // already chosen
    QCOMPARE(spy.count(), 1);
    QTest::mouseClick(group.button(0), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(group.itemIndex(), 0);
}

void TestPlatform::selectorFillsColumnByColumn()
{
    platform::RadioGroup group(QStringLiteral("Redirect"));
    group.setItems(entries());
    group.setColumns(6);
    group.resize(437, 45);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));

    // Six columns of two rows: NONE above C1, C2 above C3, ..., C10 alone.
    const int columnWidth = (437 - 10) / 6;
    for (int i = 0; i < 11; ++i) {
        const QRect g = group.button(i)->geometry();
        // The width is 427 / 6 = 71 in whole pixels, and i / 2 gives both buttons of a pair the
        // same column. Buttons 0 and 1 start at x = 8, button 10 at 8 + 5 * 71 = 363.
        QCOMPARE(g.x(), 8 + (i / 2) * columnWidth);
        QCOMPARE(g.width(), columnWidth);
    }
    QVERIFY(group.button(0)->geometry().y() < group.button(1)->geometry().y());
    // Even indexes share the top row and odd ones the bottom row.
    QCOMPARE(group.button(10)->geometry().y(), group.button(0)->geometry().y());
    QCOMPARE(group.button(9)->geometry().y(), group.button(1)->geometry().y());
    QCOMPARE(group.button(0)->geometry().y(), group.fontMetrics().height() + 1);
}

void TestPlatform::errorReportBox()
{
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velbrin for QZ"));
    // Must exist before the report is shown, because what it saw is checked as soon as that call
    // returns.
    testsupport::DialogAnswerer answerer;
    platform::showErrorReport(QStringLiteral("Invalid numeric input"));
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Velbrin for QZ"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Invalid numeric input."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
}

// Widgets need a QApplication, which this macro creates in a build with Qt Widgets.
QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
