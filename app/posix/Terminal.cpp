#include "app/SystemFacts.h"

#include <unistd.h>

bool StdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}
