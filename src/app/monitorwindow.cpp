#include "app/monitorwindow.h"

#include "app/channellook.h"
#include "app/logo.h"
#include "app/statusline.h"
#include "platform/diagnostics.h"
#include "platform/service.h"
#include "reception/datagram.h"
#include "relay/channelreading.h"
#include "relay/relaycore.h"
#include "widgets/channellist.h"
#include "widgets/fittedcaption.h"
#include "widgets/messages.h"
#include "widgets/panelstyle.h"
#include "widgets/radiogroup.h"
#include "widgets/screenplacement.h"
#include "widgets/statusstrip.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>

namespace app {

namespace {

// The first of the families that is installed, at 11 pixels.
QFont firstInstalled(const QStringList &families, QFont::StyleHint hint)
{
    for (const QString &family : families) {
        if (QFontDatabase::hasFamily(family)) {
            QFont font(family);
            font.setPixelSize(11);
            return font;
        }
    }
    QFont font = hint == QFont::TypeWriter ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setStyleHint(hint);
    font.setPixelSize(11);
    return font;
}

// "MS Sans Serif", or a narrow sans serif of about its width, so that
// captions and selector entries fit their places.
QFont panelFont()
{
    return firstInstalled({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                           QStringLiteral("Liberation Sans Narrow")},
                          QFont::SansSerif);
}

// "Letter Gothic", or a fixed-pitch font whose letters, descenders
// included, fit the lists' 14-pixel rows.
QFont listFont()
{
    return firstInstalled(
        {QStringLiteral("Letter Gothic"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")},
        QFont::TypeWriter);
}

void setColours(QWidget *widget, QPalette::ColorRole background, const QColor &backgroundColour,
                QPalette::ColorRole text, const QColor &textColour)
{
    QPalette palette = widget->palette();
    palette.setColor(background, backgroundColour);
    palette.setColor(text, textColour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

MonitorWindow::MonitorWindow(WindowOptions options, QWidget *parent)
    : QMainWindow(parent), m_session(std::make_unique<relay::RelaySession>(
                               static_cast<relay::SessionHost &>(*this),
                               relay::RelaySession::Options{std::move(options.workingDirectory), options.udpPorts})),
      m_serviceAddress(options.serviceAddress.isEmpty() ? platform::serviceAddress() : options.serviceAddress),
      m_panelStyle(std::make_unique<widgets::PanelStyle>())
{
    setObjectName(QStringLiteral("Form1"));
    buildWindow();

    m_frameWatcher = std::make_unique<widgets::FrameWatcher>(*this);
    connect(m_frameWatcher.get(), &widgets::FrameWatcher::changed, this, &MonitorWindow::followFrame);

    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &MonitorWindow::applyPendingLines);
    m_sinceFrame.start();
    connect(&m_session->core(), &relay::RelayCore::displayPending, this, &MonitorWindow::onDisplayPending);
}

MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::buildWindow()
{
    // Until the start-up gives the window its title, the task bar shows
    // the program's name; the name for an icon stays that throughout.
    setWindowTitle(QString::fromLatin1(widgets::ApplicationTitle));
    setWindowIconText(QString::fromLatin1(widgets::ApplicationTitle));

    auto *area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    setColours(area, QPalette::Window, colours::Black, QPalette::WindowText, colours::WindowText);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("Client"));
    setColours(content, QPalette::Window, colours::Black, QPalette::WindowText, colours::WindowText);
    content->setFont(panelFont());
    const QFont fixed = listFont();

    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const ChannelLook &look = ChannelLooks[c];
        auto *panel = new QGroupBox(content);
        panel->setObjectName(QStringLiteral("GroupBox%1").arg(c));
        panel->setGeometry(look.panel);
        panel->setStyle(m_panelStyle.get());
        setColours(panel, QPalette::Window, look.panelColour, QPalette::WindowText, look.panelTextColour);

        auto *list = new widgets::ChannelList(look.rowHeight, panel);
        list->setObjectName(QStringLiteral("ListBox%1").arg(c));
        list->setGeometry(look.list);
        list->setFont(look.listUsesPanelFont ? panelFont() : fixed);
        QPalette listPalette = list->palette();
        listPalette.setColor(QPalette::Base, look.listColour);
        listPalette.setColor(QPalette::Text, look.listTextColour);
        list->setPalette(listPalette);

        auto *clear = new QPushButton(QStringLiteral("Clear"), panel);
        clear->setObjectName(QString::fromLatin1(look.clearButton));
        clear->setGeometry(look.clearButtonRect);
        clear->setPalette(QApplication::palette(clear));
        widgets::fitCaption(*clear);
        connect(clear, &QPushButton::clicked, this, [this, c] { onClearClicked(c); });

        auto *selector = new widgets::RadioGroup(QStringLiteral("Redirect"), panel);
        selector->setObjectName(QStringLiteral("RadioGroup%1").arg(c));
        selector->setStyle(m_panelStyle.get());
        selector->setGeometry(look.selector);
        setColours(selector, QPalette::Window, SelectorColour, QPalette::WindowText, SelectorTextColour);
        selector->setFont(panelFont());
        connect(selector, &widgets::RadioGroup::itemIndexChanged, this, [this] { m_session->onSelectionChanged(); });

        if (c == velbrin::DatalogChannel) {
            m_datalogButton = new QPushButton(QStringLiteral("Clear Datalog File"), panel);
            m_datalogButton->setObjectName(QStringLiteral("Button5"));
            m_datalogButton->setGeometry(DatalogButtonRect);
            m_datalogButton->setPalette(QApplication::palette(m_datalogButton));
            widgets::fitCaption(*m_datalogButton);
            connect(m_datalogButton, &QPushButton::clicked, this, &MonitorWindow::onClearDatalogClicked);
        }

        m_panels[c] = panel;
        m_lists[c] = list;
        m_selectors[c] = selector;
        m_clearButtons[c] = clear;
    }

    // The status, in the gap between the two columns.
    m_statusLines = new widgets::StatusStrip(velbrin::ChannelCount, content);
    m_statusLines->setObjectName(QStringLiteral("StatusLines"));
    m_statusLines->setGeometry(StatusRect);
    m_statusLines->setFont(panelFont());
    m_statusLines->setColours(StatusColour, StatusProblemColour);
    m_statusTimer.setInterval(StatusMilliseconds);
    connect(&m_statusTimer, &QTimer::timeout, this, &MonitorWindow::updateStatusLines);

    auto *logo = new QLabel(content);
    logo->setObjectName(QStringLiteral("Image1"));
    logo->setGeometry(LogoRect);
    logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    logo->setPixmap(QPixmap::fromImage(makeLogo()));

    content->setMinimumSize(MinimumClientSize);
    content->resize(content->minimumSize());
    area->setWidget(content);
    area->setWidgetResizable(true);
    setCentralWidget(area);
    resize(ClientSize);
}

void MonitorWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        startUpWhenVisible();
}

void MonitorWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Started minimised: everything waits until the user restores the window.
    if (event->type() == QEvent::WindowStateChange)
        startUpWhenVisible();
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    shutDown();
    QMainWindow::closeEvent(event);
}

void MonitorWindow::startUpWhenVisible()
{
    if (hasStarted() || !isVisible() || isMinimized())
        return;
    // The native window exists from the first show on.
    widgets::setTaskBarName(*this, QString::fromLatin1(widgets::ApplicationTitle));
    startUp();
    if (!isMaximized() && !isFullScreen())
        placeOnScreen();
}

void MonitorWindow::placeOnScreen()
{
    // Without a window manager there is no frame at all. With one, the frame
    // is known once the window manager has set the window's frame extents:
    // asked for before the window is mapped, or when it frames the window,
    // and on a busy desktop, or one whose window manager has only just come
    // up, later still. The window is placed now by what is known, Qt's guess
    // where nothing is, and again when the extents first come or change,
    // until the user sizes it or, once they came, a few seconds have passed.
    // A move by the user changes no extents, so it is never undone.
    const std::optional<QMargins> known = widgets::frameMargins(*this);
    const QMargins frame = known.value_or(
        QMargins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                 frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom()));
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    m_frameKnown = known.has_value();
    m_placedFrame = frame;
    m_placedSize = outerSizeFor(frameSize) - frameSize;
    widgets::placeCentred(*this, m_placedSize, frame);
    if (!m_frameKnown)
        m_frameWatcher->requestExtents();
    if (m_placing)
        return;
    m_placing = true;
    QTimer::singleShot(FollowFrameMilliseconds, this, [this] { m_placing = false; });
    for (const int ms : {1000, 2500, FollowFrameMilliseconds})
        QTimer::singleShot(ms, this, [this] {
            if (!widgets::mapAgainIfLost(*this))
                return;
            qCInfo(lcVelbrin) << "the window manager dropped the window's request to be shown; asked again";
            if (!isMaximized() && !isFullScreen())
                placeOnScreen();
        });
}

void MonitorWindow::followFrame()
{
    if (m_placedSize.isEmpty() || isMaximized() || isMinimized() || isFullScreen())
        return;
    const std::optional<QMargins> margins = widgets::frameMargins(*this);
    if (!margins)
        return;
    // Until the extents first come, however late, the window follows them:
    // nobody can size a window that no window manager has framed. Then it
    // follows their changes for a few seconds, unless it is sized, by the
    // user or by the window manager: it keeps that size.
    if (m_frameKnown) {
        if (!m_placing)
            return;
        if (size() != m_placedSize) {
            m_placing = false;
            return;
        }
        if (*margins == m_placedFrame)
            return;
    }
    placeOnScreen();
}

void MonitorWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // Where Qt alone knows the frame, it learns of it as the window moves.
    followFrame();
}

void MonitorWindow::setKeyboardOrder()
{
    // Panel by panel: the list, "Clear", then the selector's entries;
    // channel 2 ends with its log button, channel 4 has the selector first.
    QList<QWidget *> order;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        QList<QWidget *> selector;
        for (int k = 0; k < m_selectors[c]->items().size(); ++k)
            selector.append(m_selectors[c]->button(k));
        order.append(m_lists[c]);
        if (c == 4) {
            order += selector;
            order.append(m_clearButtons[c]);
        } else {
            order.append(m_clearButtons[c]);
            order += selector;
        }
        if (c == velbrin::DatalogChannel)
            order.append(m_datalogButton);
    }
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MonitorWindow::startUp()
{
    if (hasStarted())
        return;
    m_session->startUp();
    updateStatusLines();
    m_statusTimer.start();
}

void MonitorWindow::prepareStartUp()
{
    const QStringList entries = redirect::selectorEntries();
    for (widgets::RadioGroup *selector : m_selectors) {
        selector->setItems(entries);
        selector->setColumns(6);
    }
    setKeyboardOrder();
    setWindowTitle(QString::fromLatin1(WindowTitle));
    applyPendingLines();
    for (widgets::ChannelList *list : m_lists)
        list->clear();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const velbrin::Channel &channel = velbrin::ChannelTable[c];
        m_panels[c]->setTitle(QString::fromLatin1(channel.label) + QString::number(channel.udpPort));
    }
}

void MonitorWindow::shutDown()
{
    if (!hasStarted() || hasStopped())
        return;
    m_session->shutDown();
    m_statusTimer.stop();
}

void MonitorWindow::saveChoices()
{
    m_session->saveChoices();
}

void MonitorWindow::onClearClicked(int channel)
{
    // Lines that arrived before the click go with the rest.
    applyPendingLines();
    m_lists.at(channel)->clear();
}

void MonitorWindow::onClearDatalogClicked()
{
    // The relay goes on logging while the question is open; "OK" then
    // erases those texts with the rest.
    if (widgets::confirm(QStringLiteral("Erase datalog file? Are you sure??")))
        m_session->clearDatalog();
    m_session->reportDatalogLines();
}

void MonitorWindow::onDisplayPending()
{
    if (m_frame.isActive())
        return;
    // Idle for a frame or more: at once. Otherwise at the next frame.
    m_frame.start(int(qMax<qint64>(0, FrameMilliseconds - m_sinceFrame.elapsed())));
}

void MonitorWindow::applyPendingLines()
{
    m_frame.stop();
    m_sinceFrame.restart();
    const relay::PendingLines pending = m_session->core().feed().takeAll();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (pending[c].empty())
            continue;
        QStringList lines;
        lines.reserve(qsizetype(pending[c].size()));
        for (const relay::PendingLine &line : pending[c])
            lines.append(reception::displayLine(line.senderIPv4, line.text));
        m_lists[c]->addDisplayLines(lines, velbrin::ChannelTable[c].scrollThreshold);
    }
}

void MonitorWindow::updateStatusLines()
{
    const relay::RelaySnapshot snapshot = m_session->snapshot();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const StatusLine line = statusLine(snapshot[c], velbrin::ChannelTable[c].logged,
                                           m_session->unavailableAtStart(c), m_takenByService[c]);
        QList<widgets::StatusStrip::Piece> pieces;
        for (const StatusLine::Piece &piece : line.pieces)
            pieces.append({piece.text, piece.problem, piece.newLine});
        m_statusLines->setSegment(c, pieces, line.essential, line.toolTip);
    }
}

void MonitorWindow::portTaken(int channel, quint16)
{
    // Only the service listens there; while it runs, the ports are its.
    m_takenByService[channel] = platform::serviceListensAt(m_serviceAddress);
}

int MonitorWindow::selectorIndex(int channel) const
{
    return m_selectors.at(channel)->itemIndex();
}

void MonitorWindow::setSelectorIndex(int channel, int index)
{
    m_selectors.at(channel)->setItemIndex(index);
}

void MonitorWindow::showUnavailable(int, const QString &text)
{
    widgets::showErrorDialog(text);
}

void MonitorWindow::addReportLine(int channel, const QString &line)
{
    // After the lines of every datagram handled so far.
    applyPendingLines();
    m_lists.at(channel)->addPlainLine(line);
}

void MonitorWindow::reportError(const QString &message)
{
    widgets::showErrorReport(message);
}

} // namespace app
