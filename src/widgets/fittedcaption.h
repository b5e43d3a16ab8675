// Buttons keep their sizes whatever font the platform picks for them: a
// caption that is too wide or too tall for its button gets a condensed font,
// then a smaller one, until it fits.
#pragma once

class QPushButton;
class QRect;

namespace widgets {

// The room the button's style leaves for its caption.
QRect captionRoom(const QPushButton &button);
// The caption, drawn in the button's font, lies inside that room: its width,
// and its letters' tops and descenders where the line is centred.
bool captionFits(const QPushButton &button);
// Sets the button's font so that its caption fits: unchanged when it does,
// otherwise condensed, otherwise a pixel smaller at a time, down to 7 pixels.
void fitCaption(QPushButton &button);

} // namespace widgets
