// The serial form of a text: the writes the forward step makes for it, in
// order. Channels 0 to 3 send the text and a CR as one block; channel 4 sends
// the text's bytes one by one with nothing after them.
#pragma once

#include "common/channeltable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace redirect {

// Calls write(block) for each write of the text's serial form, in order,
// until one returns false. False if one did.
template <typename Write> bool forEachSerialWrite(velbrin::SerialForm form, QByteArrayView text, Write &&write)
{
    switch (form) {
    case velbrin::SerialForm::TextAndCr: {
        QByteArray block;
        block.reserve(text.size() + 1);
        block.append(text);
        block.append('\r');
        return write(QByteArrayView(block));
    }
    case velbrin::SerialForm::BytesOneByOne:
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!write(text.sliced(i, 1)))
                return false;
        }
        return true;
    }
    return true;
}

// The writes, collected.
QList<QByteArray> serialWrites(velbrin::SerialForm form, QByteArrayView text);

} // namespace redirect
