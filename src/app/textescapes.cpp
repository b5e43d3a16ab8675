/*
 * Decodes backslash escapes in one pass from left to right, copying other bytes unchanged and
 * giving up at the first bad escape; hexValue() reads the digits of \xHH.
 */
#include "app/textescapes.h"

namespace app {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> decodeEscapes(std::string_view text, std::string *error)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // Kept because i moves on. The messages count bytes from 1, so the bad escape in ab\q is
        // at byte 3.
        const size_t at = i;
        if (++i == text.size()) {
            *error = "a lone backslash ends the text; write \\\\ for one";
            return std::nullopt;
        }
        switch (text[i]) {
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x': {
            // A digit missing at the end gives -1, just like a character that is no hex digit.
            // \x1B becomes 1 * 16 + 11 = 27.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *error = "'\\x' at byte " + std::to_string(at + 1) + " needs two hex digits, as in \\x1B";
                return std::nullopt;
            }
            bytes += char(high * 16 + low);
            // Exactly two digits are taken: in \x1B7 the 7 stays ordinary text.
            i += 2;
            break;
        }
        default:
            *error = "unknown escape '\\" + std::string(1, text[i]) + "' at byte " + std::to_string(at + 1)
                     + "; the escapes are \\r \\n \\t \\\\ \\xHH";
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace app
