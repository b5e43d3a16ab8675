// The C escapes that --send's TEXT takes, so that a device's control codes
// can be typed on a command line: \r, \n, \t, \\ and \xHH (two hex digits).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The bytes `text` stands for, or nothing, with the reason in one line in
// `*error`, when it holds an escape not listed above.
std::optional<std::string> decodeEscapes(std::string_view text, std::string *error);

} // namespace app
