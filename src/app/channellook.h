// How each channel's panel looks: positions, sizes and colours at 96 dots
// per inch. Positions are relative to the window's client area (the panel)
// or to the panel (everything in it). What a channel does is in
// common/channeltable.h.
#pragma once

#include "common/channeltable.h"

#include <QColor>
#include <QRect>

#include <array>

namespace app {

namespace colours {
inline const QColor Black(0, 0, 0);
inline const QColor WindowText(0, 0, 0);
inline const QColor Silver(192, 192, 192);
inline const QColor Navy(0, 0, 128);
inline const QColor Blue(0, 0, 255);
inline const QColor Green(0, 128, 0);
inline const QColor Purple(128, 0, 128);
inline const QColor Yellow(255, 255, 0);
inline const QColor White(255, 255, 255);
inline const QColor Orange(255, 165, 0);
} // namespace colours

struct ChannelLook
{
    QRect panel;
    QColor panelColour;
    QColor panelTextColour;
    QRect list;
    QColor listColour;
    QColor listTextColour;
    bool listUsesPanelFont = false; // otherwise the fixed-pitch list font
    int rowHeight = 14;
    const char *clearButton = ""; // objectName of the channel's "Clear" button
    QRect clearButtonRect;
    QRect selector;
};

// clang-format off
inline const std::array<ChannelLook, velbrin::ChannelCount> ChannelLooks = {{
    {.panel = {4, 4, 445, 217}, .panelColour = colours::Yellow, .panelTextColour = colours::WindowText,
     .list = {4, 12, 437, 129}, .listColour = colours::Black, .listTextColour = colours::Yellow,
     .clearButton = "Button1", .clearButtonRect = {176, 148, 75, 16}, .selector = {4, 168, 437, 45}},
    {.panel = {572, 8, 401, 221}, .panelColour = colours::Green, .panelTextColour = colours::WindowText,
     .list = {8, 12, 389, 125}, .listColour = colours::White, .listTextColour = colours::WindowText,
     .clearButton = "Button2", .clearButtonRect = {176, 144, 75, 16}, .selector = {8, 164, 389, 53}},
    {.panel = {4, 228, 445, 365}, .panelColour = colours::Navy, .panelTextColour = colours::Silver,
     .list = {4, 16, 437, 281}, .listColour = colours::Blue, .listTextColour = colours::Silver,
     .clearButton = "Button3", .clearButtonRect = {348, 308, 75, 16}, .selector = {8, 308, 293, 45}},
    {.panel = {572, 232, 405, 165}, .panelColour = colours::White, .panelTextColour = colours::WindowText,
     .list = {4, 12, 393, 85}, .listColour = colours::Purple, .listTextColour = colours::Yellow,
     .clearButton = "Button4", .clearButtonRect = {168, 100, 75, 13}, .selector = {4, 116, 397, 45}},
    {.panel = {572, 404, 405, 193}, .panelColour = colours::Black, .panelTextColour = colours::Silver,
     .list = {4, 16, 393, 97}, .listColour = colours::Navy, .listTextColour = colours::Silver,
     .listUsesPanelFont = true, .rowHeight = 13,
     .clearButton = "Button6", .clearButtonRect = {124, 120, 105, 13}, .selector = {4, 140, 397, 45}},
}};
// clang-format on

// Every "Redirect" selector: yellow text on purple.
inline const QColor SelectorColour = colours::Purple;
inline const QColor SelectorTextColour = colours::Yellow;

// "Clear Datalog File", in the data-log channel's panel.
inline const QRect DatalogButtonRect(316, 340, 125, 16);
// The logo, on the window.
inline const QRect LogoRect(460, 468, 105, 117);

// The channels' status, one block under another, in the gap between the two
// columns of panels above the logo: there each block has room to show all
// it says, and the window needs no room below the panels. Light grey, and
// problems orange, both easy to read on the window's black.
inline const QRect StatusRect(453, 8, 115, 456);
inline const QColor StatusColour(210, 210, 210);
inline const QColor StatusProblemColour(255, 165, 0);

// The window's outer size, frame included, and the client area an ordinary
// sizable frame leaves inside it.
inline constexpr QSize OuterSize(989, 644);
inline constexpr QSize ClientSize(981, 613);
// The least client area that shows everything: the panels with the same
// 4-pixel margin on the right and at the bottom as on the left and at the
// top. A frame that leaves less makes the window larger than OuterSize.
inline constexpr QSize MinimumClientSize(981, 601);

// The outer size for a frame of the given width and height around the
// client area: the design's where the frame leaves room for everything,
// otherwise as much more as it needs, width and height each.
inline QSize outerSizeFor(QSize frame)
{
    return OuterSize.expandedTo(MinimumClientSize + frame);
}

} // namespace app
