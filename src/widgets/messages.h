// The program's modal dialogs. Each runs a nested event loop, so datagrams go
// on being handled while it is open.
#pragma once

#include <QString>

class QWidget;

namespace widgets {

// The program's title: the caption of its error report.
inline constexpr char ApplicationTitle[] = "Velbrin for QZ";

// The application's error report: captioned with ApplicationTitle, error
// icon, one "OK".
void showErrorReport(const QString &message);

// An error dialog captioned "Error", centred on the screen, one "OK".
void showErrorDialog(const QString &text);

// A confirmation captioned "Confirm" with "OK" (the default) and "Cancel";
// Escape or closing the box counts as "Cancel". True for "OK".
bool confirm(const QString &text);

} // namespace widgets
