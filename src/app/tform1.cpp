/*
 * Builds the main window and carries the program from its first showing to its close. The
 * constructor makes the widgets, the receiver and the redirector, but listening and the opening of
 * serial ports wait until showEvent() runs FormShow(). From then on WSocketDataAvailable() takes
 * each datagram to its channel's list, to the redirector and, for a logged channel, to the data
 * log. closeEvent() runs FormHide(), which saves the choices and closes everything. m_started and
 * m_stopped keep that order and let start-up and shutdown happen once each.
 */
#include "app/tform1.h"

#include "app/logo.h"
#include "platform/diagnostics.h"
#include "platform/messages.h"
#include "platform/radiogroup.h"
#include "reception/channellist.h"
#include "reception/datagram.h"
#include "reception/udpreceiver.h"
#include "redirect/redirector.h"
#include "storage/datalog.h"
#include "storage/settingsfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

namespace app {

namespace {

// The window's outer size, frame included.
constexpr QSize OuterSize(989, 644);
// The client area that leaves inside an ordinary sizable frame.
constexpr QSize ClientSize(981, 613);
const QRect LogoRect(460, 468, 105, 117);

QFont panelFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The lists' fixed-pitch font, or the system's fixed-pitch font where that
// one is not installed.
QFont listFont()
{
    QFont font(QStringLiteral("Letter Gothic"));
    font.setStyleHint(QFont::TypeWriter);
    // QFontInfo describes the font actually matched, which can be another family when the one
    // asked for is missing.
    if (!QFontInfo(font).fixedPitch() || QFontInfo(font).family() != font.family())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set after the fallback, which replaces the whole font, its size included.
    font.setPixelSize(11);
    return font;
}

void setColours(QWidget *widget, QPalette::ColorRole background, const QColor &backgroundColour,
                QPalette::ColorRole text, const QColor &textColour)
{
    QPalette palette = widget->palette();
    palette.setColor(background, backgroundColour);
    palette.setColor(text, textColour);
    widget->setPalette(palette);
    // Without this a plain child widget lets its parent's background show through, and the
    // background colour set above would not be seen.
    widget->setAutoFillBackground(true);
}

QStringList selectorEntries()
{
    // An entry's position is its number: NONE at 0, C3 at 3.
    QStringList entries{QStringLiteral("NONE")};
    for (int k = 1; k <= 10; ++k)
        entries << QStringLiteral("C%1").arg(k);
    return entries;
}

} // namespace

// m_directory is made from m_options because options has been moved from by then. This needs
// m_options declared before m_directory in the class, since members are initialised in that order.
TForm1::TForm1(WindowOptions options, QWidget *parent)
    : QMainWindow(parent), m_options(std::move(options)),
      m_directory(m_options.workingDirectory.isEmpty() ? QDir::currentPath() : m_options.workingDirectory)
{
    setObjectName(QStringLiteral("Form1"));
    // Comes before the redirector, which is handed the selectors made here.
    buildWindow();

    m_receiver = new reception::UdpReceiver(ChannelCount, this);
    m_receiver->setHandler([this](const reception::ReceivedDatagram &d) { WSocketDataAvailable(d); });

    // Both lists are filled in channel order, so a position in them is the channel number that
    // Forward() and the addLine hook use too.
    QList<redirect::SerialChannel> serial;
    QList<platform::RadioGroup *> selectors;
    for (int c = 0; c < ChannelCount; ++c) {
        serial.append({ChannelTable[c].baudRate, ChannelTable[c].serialForm});
        selectors.append(m_selectors[c]);
    }
    redirect::Redirector::Hooks hooks;
    hooks.addLine = [this](int channel, const QString &line) { m_lists.at(channel)->addPlainLine(line); };
    hooks.showUnavailable = [](const QString &text) { platform::showErrorDialog(text); };
    hooks.reportError = [this](const QString &message) { reportError(message); };
    m_redirector = new redirect::Redirector(serial, selectors, m_directory, m_startupGuard, hooks, this);
}

TForm1::~TForm1() = default;

void TForm1::buildWindow()
{
    auto *area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    setColours(area, QPalette::Window, Qt::black, QPalette::WindowText, WindowText);
    // Has no parent yet; setWidget() below gives it to the scroll area, which then owns it.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("Client"));
    setColours(content, QPalette::Window, Qt::black, QPalette::WindowText, WindowText);
    content->setFont(panelFont());
    const QFont fixed = listFont();

    // Grows to enclose the logo and every panel. The children sit at fixed places without a
    // layout, so nothing else would work out how large the content is.
    QRect bounds = LogoRect;
    for (int c = 0; c < ChannelCount; ++c) {
        const ChannelRow &row = ChannelTable[c];
        auto *panel = new QGroupBox(content);
        panel->setObjectName(QStringLiteral("GroupBox%1").arg(c));
        panel->setGeometry(row.panel);
        setColours(panel, QPalette::Window, row.panelColor, QPalette::WindowText, row.panelTextColor);
        bounds |= row.panel;

        auto *list = new reception::ChannelList(row.rowHeight, panel);
        list->setObjectName(QStringLiteral("ListBox%1").arg(c));
        list->setGeometry(row.list);
        list->setFont(row.listUsesPanelFont ? panelFont() : fixed);
        QPalette lp = list->palette();
        lp.setColor(QPalette::Base, row.listColor);
        lp.setColor(QPalette::Text, row.listTextColor);
        list->setPalette(lp);

        auto *clear = new QPushButton(QStringLiteral("Clear"), panel);
        clear->setObjectName(QString::fromLatin1(row.clearButton));
        clear->setGeometry(row.clearButtonRect);
        clear->setPalette(QApplication::palette(clear));
        connect(clear, &QPushButton::clicked, this, [this, c] { ClearButtonClick(c); });

        auto *selector = new platform::RadioGroup(QStringLiteral("Redirect"), panel);
        selector->setObjectName(QStringLiteral("RadioGroup%1").arg(c));
        selector->setGeometry(row.selector);
        setColours(selector, QPalette::Window, QColor(128, 0, 128), QPalette::WindowText, Yellow);
        selector->setFont(panelFont());

        if (c == DatalogChannel) {
            m_datalogButton = new QPushButton(QStringLiteral("Clear Datalog File"), panel);
            m_datalogButton->setObjectName(QStringLiteral("Button5"));
            m_datalogButton->setGeometry(DatalogButtonRect);
            m_datalogButton->setPalette(QApplication::palette(m_datalogButton));
            connect(m_datalogButton, &QPushButton::clicked, this, &TForm1::Button5Click);
        }
        // Keyboard order: list, "Clear", selector; channel 2 ends with its
        // log button, channel 4 has the selector before "Clear".
        if (c == 4)
            setTabOrder(selector, clear);
        else
            setTabOrder(clear, selector);
        if (c == DatalogChannel)
            setTabOrder(selector, m_datalogButton);

        m_panels[c] = panel;
        m_lists[c] = list;
        m_selectors[c] = selector;
        m_clearButtons[c] = clear;
    }

    auto *logo = new QLabel(content);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setGeometry(LogoRect);
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    logo->setPixmap(QPixmap::fromImage(makeLogo()));

    // QRect::right() is the last column inside the rectangle, hence the + 1: the logo alone, 105
    // wide from 460, has right() = 564 and needs 565.
    content->setMinimumSize(bounds.right() + 1, bounds.bottom() + 1);
    content->resize(content->minimumSize());
    area->setWidget(content);
    // The content grows with a larger window so that its black fills the view; in a smaller one it
    // keeps its minimum size and scroll bars appear.
    area->setWidgetResizable(true);
    setCentralWidget(area);
    resize(ClientSize);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored,
    // and are no first showing. Since the window is centred only after this test, showing it again
    // later leaves it where the user moved it.
    if (m_started || event->spontaneous())
        return;
    FormShow();
    centreOnScreen();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The shutdown runs before the window goes. FormHide() returns at once if it has already run,
    // so a second close does no harm.
    FormHide();
    QMainWindow::closeEvent(event);
}

void TForm1::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The area of the whole screen, task bar included.
    const QRect available = screen->geometry();
    QSize outer = frameGeometry().size();
    if (outer == size()) // no frame known yet (not mapped, or no window manager)
        outer = OuterSize;
    // On a 1920 x 1080 screen an outer size of 989 x 644 goes to (465, 218). On one 800 wide the
    // offset would be -94; qMax makes it 0, so the title bar's left end stays within reach.
    move(available.x() + qMax(0, (available.width() - outer.width()) / 2),
         available.y() + qMax(0, (available.height() - outer.height()) / 2));
}

void TForm1::reportError(const QString &message)
{
    platform::showErrorReport(message);
}

void TForm1::FormShow()
{
    if (m_started)
        return;
    // Set before any other step, so that a further show event during the start-up cannot begin it
    // again.
    m_started = true;
    m_startupGuard = true;

    const QStringList entries = selectorEntries();
    for (platform::RadioGroup *selector : m_selectors) {
        selector->setItems(entries);
        selector->setColumns(6);
    }
    setWindowTitle(QString::fromLatin1(WindowTitle));
    for (reception::ChannelList *list : m_lists)
        list->clear();
    for (int c = 0; c < ChannelCount; ++c)
        m_panels[c]->setTitle(QString::fromLatin1(ChannelTable[c].label) + QString::number(ChannelTable[c].udpPort));

    // A port that is taken leaves its channel silent, without a message.
    for (int c = 0; c < ChannelCount; ++c)
        m_receiver->listen(c, m_options.udpPorts[c]);

    // A step that fails is reported, and the steps after it still run, so
    // that one bad value cannot leave the selectors dead for the whole run.
    if (const QString error = storage::LoadSettings(m_directory, m_redirector->assignments()); !error.isEmpty())
        reportError(error);
    if (const QString error = m_redirector->OpenAssignedPorts(); !error.isEmpty())
        reportError(error);
    // Still under m_startupGuard, so that setting the selectors is not taken for a choice by the
    // user.
    m_redirector->ShowSelectors();
    showDatalogReport(storage::CountDatalogLines(m_directory));

    m_startupGuard = false;
}

// The order matters. SaveChoices() does nothing once m_stopped is set, so it goes first. The
// receiver closes before the serial ports, so that no datagram is forwarded to a port already
// closed.
void TForm1::FormHide()
{
    if (!m_started || m_stopped)
        return;
    SaveChoices();
    m_stopped = true;
    m_receiver->closeAll();
    m_redirector->CloseAllPorts();
}

void TForm1::SaveChoices()
{
    // Before the start-up the settings have not been loaded, and saving would overwrite the file
    // with assignments nobody chose. After the shutdown they have been saved already.
    if (!m_started || m_stopped)
        return;
    // Brings the assignments up to date with the screen, since they are what gets saved.
    m_redirector->ReadSelectors();
    storage::SaveSettings(m_directory, m_redirector->assignments()); // a failed save is not reported
}

void TForm1::WSocketDataAvailable(const reception::ReceivedDatagram &datagram)
{
    // An error in one datagram's handling must not stop the next one, and no
    // report interrupts the operator for it.
    try {
        // Indexes the table and the lists without a range check, so it must lie between 0 and
        // ChannelCount - 1.
        const int c = datagram.channel;
        const ChannelRow &row = ChannelTable[c];
        const QByteArrayView text = reception::DatagramText(datagram.payload);
        m_lists[c]->addDisplayLine(reception::DisplayLine(datagram.senderIPv4, text), row.scrollThreshold);
        m_redirector->Forward(c, text);
        // Logged whatever became of the serial write: the log is the record.
        if (row.logged)
            storage::AppendToDatalog(m_directory, text);
        // Reached only when showing, forwarding and logging ended without an exception, so a
        // dropped datagram is not counted.
        ++m_handled;
    } catch (const std::exception &e) {
        qCWarning(lcVelbrin) << "datagram dropped:" << e.what();
    } catch (...) {
        qCWarning(lcVelbrin) << "datagram dropped";
    }
}

void TForm1::ClearButtonClick(int channel)
{
    // Empties the display only; the data log and the channel's ports are left alone. at() throws
    // for a channel out of range.
    m_lists.at(channel)->clear();
}

void TForm1::Button5Click()
{
    // After a yes, the report on the new file comes first and the line count follows; after a no,
    // the file stays and just the count is shown.
    if (platform::confirm(QStringLiteral("Erase datalog file? Are you sure??")))
        showDatalogReport(storage::CreateDatalog(m_directory));
    showDatalogReport(storage::CountDatalogLines(m_directory));
}

void TForm1::showDatalogReport(const storage::DatalogReport &report)
{
    // The lines are added even when the report carries an error as well, which then follows them.
    for (const QString &line : report.lines)
        m_lists[DatalogChannel]->addPlainLine(line);
    if (!report.error.isEmpty())
        reportError(report.error);
}

} // namespace app
