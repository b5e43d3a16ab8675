// The start's show command and console on every system but Windows (all
// of them POSIX here): the
// command line says it all, and the reports go where standard output and
// error already lead.
#include "platform/startmode.h"

#include <unistd.h>

namespace platform {

StartShow startShow()
{
    return StartShow::Default;
}

void useParentConsole()
{}

bool isTerminal(std::FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace platform
