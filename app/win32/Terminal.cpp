#include "app/SystemFacts.h"

#include <cstdio>
#include <io.h>

bool StdoutIsTerminal()
{
    // A console; a file or pipe the output was sent to is not.
    return _isatty(_fileno(stdout)) != 0;
}
