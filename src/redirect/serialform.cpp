/*
 * Gathers the blocks of forEachSerialWrite() into one list.
 */
#include "redirect/serialform.h"

namespace redirect {

QList<QByteArray> serialWrites(velbrin::SerialForm form, QByteArrayView text)
{
    QList<QByteArray> writes;
    forEachSerialWrite(form, text, [&](QByteArrayView block) {
        // Copied, because the view may point into a block local to forEachSerialWrite().
        writes.append(block.toByteArray());
        return true;
    });
    return writes;
}

} // namespace redirect
