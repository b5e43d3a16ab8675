// Buttons keep their sizes whatever font the platform picks for them: a
// caption that is too wide for its button gets a condensed font, then a
// smaller one, until it fits.
#pragma once

class QPushButton;
class QRect;

namespace widgets {

// The room the button's style leaves for its caption.
QRect captionRoom(const QPushButton &button);
// The caption's width in the button's font fits that room.
bool captionFits(const QPushButton &button);
// Sets the button's font so that its caption fits: unchanged when it does,
// otherwise condensed, otherwise a pixel smaller at a time, down to 7 pixels.
void fitCaption(QPushButton &button);

} // namespace widgets
