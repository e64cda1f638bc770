// Prints the edition this program file runs as: "oem" or "general".
#include "app/Edition.h"

#include <cstdio>

int main()
{
    std::puts(IsOemEdition() ? "oem" : "general");
    return 0;
}
