// The window's own widgets: the selector group, the channel list's batches,
// bound and scrolling, and the error report with its full stop.
#include "widgets/channellist.h"
#include "common/fullstop.h"
#include "reception/datagram.h"
#include "widgets/fittedcaption.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"
#include "widgets/statusstrip.h"
#include "testsupport.h"

#include <QClipboard>
#include <QPushButton>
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
    void everyControlByteHasItsOwnCell();
    void bytesShowAsWindows1252_data();
    void bytesShowAsWindows1252();
    void captionsFitTheirButtons_data();
    void captionsFitTheirButtons();
    void statusKeepsStateAndDeviceWhole();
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

// Shows the selector with the entries in six columns, at the size the
// window gives it, and waits until it is on the screen.
bool showInSixColumns(widgets::RadioGroup &group)
{
    group.setItems(entries());
    group.setColumns(6);
    group.resize(437, 45);
    group.show();
    return QTest::qWaitForWindowExposed(&group);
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
    QVERIFY(showInSixColumns(group));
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
    QVERIFY(showInSixColumns(group));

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

// The bytes 0x00 to 0x1F, DEL and the five Windows-1252 has no character
// for: each drawn as a reversed cell of its own, told apart from every other
// at a glance; copied, each is a character of its own too.
void TestWidgets::everyControlByteHasItsOwnCell()
{
    QStringList lines;
    for (char16_t code = 0; code < 0x20; ++code)
        lines << QStringLiteral("A") + QChar(char16_t(0x2400 + code));
    lines << QStringLiteral("A\u2421");
    for (const char16_t code : {0x81, 0x8d, 0x8f, 0x90, 0x9d})
        lines << QStringLiteral("A") + QChar(code);

    widgets::ChannelList list(14);
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::yellow);
    list.setPalette(palette);
    list.resize(120, int(lines.size()) * 14 + 10);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addDisplayLines(lines, 100);
    const QImage image = list.viewport()->grab().toImage();
    const int plainInk = inkPixels(QStringLiteral("AM"));

    QList<QImage> rows;
    for (int i = 0; i < lines.size(); ++i) {
        const QImage row = image.copy(0, i * 14, image.width(), 14);
        int ink = 0;
        for (int y = 0; y < row.height(); ++y) {
            for (int x = 0; x < row.width(); ++x)
                ink += row.pixelColor(x, y) == QColor(Qt::yellow);
        }
        // Reversed: the cell is mostly ink.
        QVERIFY2(ink > plainInk + 30,
                 qPrintable(QStringLiteral("line %1: %2 against %3").arg(i).arg(ink).arg(plainInk)));
        // The cell: the columns of ink from its top to its bottom. Its letter
        // lies inside it whole, so a frame of ink is left all round: a
        // letter pushed out of its cell (an underscore, an ¿) would be cut.
        const auto isInk = [&row](int x, int y) { return row.pixelColor(x, y) == QColor(Qt::yellow); };
        const auto solid = [&](int x) {
            for (int y = 2; y < row.height() - 2; ++y) {
                if (!isInk(x, y))
                    return false;
            }
            return true;
        };
        int left = 0;
        while (left < row.width() && !solid(left))
            ++left;
        int right = row.width() - 1;
        while (right > left && !solid(right))
            --right;
        int top = 0;
        while (top < row.height() && !isInk(left, top))
            ++top;
        int bottom = row.height() - 1;
        while (bottom > top && !isInk(left, bottom))
            --bottom;
        QVERIFY2(right - left >= 4, qPrintable(QStringLiteral("line %1: no cell with ink at both sides of its letter").arg(i)));
        int letter = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                if (isInk(x, y))
                    continue;
                ++letter;
                QVERIFY2(x > left && x < right && y > top && y < bottom,
                         qPrintable(QStringLiteral("line %1: the letter is cut at %2, %3").arg(i).arg(x).arg(y)));
            }
        }
        QVERIFY2(letter > 0, qPrintable(QStringLiteral("line %1: no letter in the cell").arg(i)));
        for (int j = 0; j < rows.size(); ++j)
            QVERIFY2(rows[j] != row, qPrintable(QStringLiteral("lines %1 and %2 look the same").arg(j).arg(i)));
        rows << row;
    }

    list.selectAll();
    const QStringList copied = list.selectedText().split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), lines.size());
    QSet<QChar> characters;
    for (const QString &line : copied)
        characters.insert(line.back());
    QCOMPARE(characters.size(), lines.size());
}

void TestWidgets::bytesShowAsWindows1252_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cell");

    // 0x80 to 0x9F as Windows-1252 has them; its five holes as the C1
    // control of the same code, which the list draws as a reversed cell.
    const QString high = QStringView(u"€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ").toString();
    QCOMPARE(high.size(), 32);
    for (int byte = 0x80; byte < 0xa0; ++byte) {
        const QChar shown = high.at(byte - 0x80);
        const bool hole = shown.unicode() == byte;
        const QString name = hole ? QStringLiteral("0x%1, no character").arg(byte, 0, 16)
                                  : QStringLiteral("0x%1 %2").arg(byte, 0, 16).arg(shown);
        QTest::newRow(qPrintable(name)) << byte << QString(shown) << hole;
    }
    // Latin-1, which Windows-1252 is from 0xA0 on, and the control bytes.
    QTest::newRow("0xa0 no-break space") << 0xa0 << QStringLiteral("\u00A0") << false;
    QTest::newRow("0xa9 copyright") << 0xa9 << QStringLiteral("\u00A9") << false;
    QTest::newRow("0xe9 e acute") << 0xe9 << QStringLiteral("\u00E9") << false;
    QTest::newRow("0xff y diaeresis") << 0xff << QStringLiteral("\u00FF") << false;
    QTest::newRow("0x0a line feed") << 0x0a << QStringLiteral("\u240A") << true;
    QTest::newRow("0x1b escape") << 0x1b << QStringLiteral("\u241B") << true;
    QTest::newRow("0x7f delete") << 0x7f << QStringLiteral("\u2421") << true;
}

// A byte of a datagram as the list shows it and as a copied line carries
// it: the character a Windows sender typed (O’Brien, “final”, €, –), or a
// reversed cell where there is no character.
void TestWidgets::bytesShowAsWindows1252()
{
    QFETCH(int, byte);
    QFETCH(QString, shown);
    QFETCH(bool, cell);

    const QString line = reception::displayLine(0x0a000001, QByteArray("A") + char(byte) + 'Z');
    QCOMPARE(line, QStringLiteral("10.0.0.1>A") + shown + QLatin1Char('Z'));

    // A reversed cell is mostly ink; a character drawn as text has only its
    // strokes, and a smoothed glyph few pixels of the full text colour.
    const int cellWidth = QFontMetrics(widgets::ChannelList(14).font()).horizontalAdvance(QLatin1Char('M'));
    const int added = inkPixels(line) - inkPixels(QStringLiteral("10.0.0.1>AZ"));
    if (cell)
        QVERIFY2(added > cellWidth * 6, qPrintable(QStringLiteral("%1 pixels of ink added").arg(added)));
    else
        QVERIFY2(added < cellWidth * 3, qPrintable(QStringLiteral("%1 pixels of ink added").arg(added)));

    widgets::ChannelList list(14);
    list.resize(300, 40);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addDisplayLines({line}, 8);
    list.selectAll();
    QGuiApplication::clipboard()->clear();
    list.setFocus();
    QTest::keySequence(&list, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), line);
}

void TestWidgets::captionsFitTheirButtons_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("tooBig"); // the case is a real one
    QTest::newRow("Clear, small font") << "Clear" << QSize(75, 13) << 11 << false << false;
    QTest::newRow("Clear, large bold font") << "Clear" << QSize(75, 13) << 30 << true << true;
    QTest::newRow("Clear, 105 wide") << "Clear" << QSize(105, 13) << 40 << true << true;
    QTest::newRow("Clear Datalog File") << "Clear Datalog File" << QSize(125, 16) << 16 << true << false;
    // Wide enough, too low: the letters' tops or the descenders would be cut.
    QTest::newRow("Clear, low button") << "Clear" << QSize(105, 10) << 16 << false << true;
    QTest::newRow("Datalog, low button") << "Datalog" << QSize(125, 12) << 15 << false << true;
}

// Whatever font the platform picks, a caption ends up fitting its button,
// which keeps its size; one that fits keeps its font.
void TestWidgets::captionsFitTheirButtons()
{
    QFETCH(QString, caption);
    QFETCH(QSize, size);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(bool, tooBig);
    QPushButton button(caption);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    button.setFont(font);
    button.resize(size);
    const bool fittedAlready = widgets::captionFits(button);
    widgets::fitCaption(button);
    QVERIFY(widgets::captionFits(button));
    QCOMPARE(button.size(), size);
    QCOMPARE(button.font() == font, fittedAlready);
    if (tooBig)
        QVERIFY(!fittedAlready);
}

// A block with too little room for everything drops counts, never the
// state or the device; with room, it shows everything.
void TestWidgets::statusKeepsStateAndDeviceWhole()
{
    const QList<widgets::StatusStrip::Piece> pieces{
        {QStringLiteral("29103 port taken"), true, false}, {QStringLiteral("COM10 gone"), true, true},
        {QStringLiteral("29.1k in"), false, true},         {QStringLiteral("26.0k out"), false, false},
        {QStringLiteral("3103 refused"), true, false},     {QStringLiteral("29.1k logged"), false, false},
        {QStringLiteral("last 3 s ago"), false, true}};
    widgets::StatusStrip strip(1);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    strip.setFont(font);
    const int line = QFontMetrics(font).height();
    strip.setSegment(0, pieces, 2, QStringLiteral("tip"));

    strip.resize(120, line * 6);
    QCOMPARE(strip.shownLines(0).join(QLatin1Char(' ')), strip.text(0));
    QCOMPARE(strip.shownLines(0).first(), QStringLiteral("29103 port taken"));
    QCOMPARE(strip.shownLines(0).at(1), QStringLiteral("COM10 gone"));

    strip.resize(120, line * 2);
    QCOMPARE(strip.shownLines(0),
             (QStringList{QStringLiteral("29103 port taken"), QStringLiteral("COM10 gone …")}));

    strip.resize(120, line * 3);
    const QStringList three = strip.shownLines(0);
    QCOMPARE(three.size(), 3);
    QVERIFY(three.last().endsWith(QStringLiteral("…")));
    QCOMPARE(three.mid(0, 2), (QStringList{QStringLiteral("29103 port taken"), QStringLiteral("COM10 gone")}));
    QVERIFY(strip.isProblem(0));
    QCOMPARE(strip.toolTip(0), QStringLiteral("tip"));
}

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
