// The string table.
#include "res/Template.h"

const char* LoadStringResource(int id)
{
    // Only IDS_ABOUTBOX has text; any other id falls through.
    switch (id) {
    case IDS_ABOUTBOX:
        return "&About NVUPDATE...";
    default:
        return nullptr;
    }
}
