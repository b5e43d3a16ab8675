// The start's show command and console on every system but Windows: the
// command line says it all, and the reports go where standard output and
// error already lead.
#include "platform/startmode.h"

namespace platform {

StartShow startShow()
{
    return StartShow::Default;
}

void useParentConsole()
{}

} // namespace platform
