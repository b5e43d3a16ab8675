// The five channels and everything that tells them apart. Code that serves a
// channel takes its row from here; nothing else holds per-channel constants.
#pragma once

#include "redirect/redirector.h"

#include <QColor>
#include <QRect>

#include <array>

namespace app {

inline constexpr int ChannelCount = 5;

struct ChannelRow
{
    quint16 udpPort;
    const char *label;          // the panel caption is the label followed by the port
    qint32 baudRate;
    int scrollThreshold;        // lines before the list starts to follow new ones
    redirect::SerialForm serialForm;
    bool logged;                // texts also go to the data log
    const char *clearButton;    // objectName of the channel's "Clear" button

    // Look: positions are relative to the window (panel) or the panel (the rest).
    QRect panel;
    QColor panelColor;
    QColor panelTextColor;
    QRect list;
    QColor listColor;
    QColor listTextColor;
    bool listUsesPanelFont;     // otherwise the fixed-pitch list font
    int rowHeight;
    QRect clearButtonRect;
    QRect selector;
};

inline const QColor WindowText(0, 0, 0);
inline const QColor Silver(192, 192, 192);
inline const QColor Navy(0, 0, 128);
inline const QColor Yellow(255, 255, 0);

inline const std::array<ChannelRow, ChannelCount> ChannelTable = {{
    {29001, "Orvo >WinSock ", 2400, 8, redirect::SerialForm::TextAndCr, false, "Button1",
     {4, 4, 445, 217}, Yellow, WindowText,
     {4, 12, 437, 129}, QColor(0, 0, 0), Yellow, false, 14,
     {176, 148, 75, 16}, {4, 168, 437, 45}},
    {29104, "Commentator >WinSock ", 9600, 8, redirect::SerialForm::TextAndCr, false, "Button2",
     {572, 8, 401, 221}, QColor(0, 128, 0), WindowText,
     {8, 12, 389, 125}, QColor(255, 255, 255), WindowText, false, 14,
     {176, 144, 75, 16}, {8, 164, 389, 53}},
    {29103, "Data Logging 9600,n,8,1 >WinSock ", 9600, 15, redirect::SerialForm::TextAndCr, true, "Button3",
     {4, 228, 445, 365}, Navy, Silver,
     {4, 16, 437, 281}, QColor(0, 0, 255), Silver, false, 14,
     {348, 308, 75, 16}, {8, 308, 293, 45}},
    {29105, "Daktronics >WinSock ", 9600, 8, redirect::SerialForm::TextAndCr, false, "Button4",
     {572, 232, 405, 165}, QColor(255, 255, 255), WindowText,
     {4, 12, 393, 85}, QColor(128, 0, 128), Yellow, false, 14,
     {168, 100, 75, 13}, {4, 116, 397, 45}},
    {29099, "Seiko >WinSock ", 9600, 8, redirect::SerialForm::BytesOneByOne, false, "Button6",
     {572, 404, 405, 193}, QColor(0, 0, 0), Silver,
     {4, 16, 393, 97}, Navy, Silver, true, 13,
     {124, 120, 105, 13}, {4, 140, 397, 45}},
}};

// The channel that owns the data log and its "Clear Datalog File" button.
inline constexpr int DatalogChannel = 2;
inline const QRect DatalogButtonRect(316, 340, 125, 16);

// The UDP ports the program listens on, in channel order.
inline std::array<quint16, ChannelCount> productionPorts()
{
    std::array<quint16, ChannelCount> ports{};
    for (int c = 0; c < ChannelCount; ++c)
        ports[c] = ChannelTable[c].udpPort;
    return ports;
}

} // namespace app
