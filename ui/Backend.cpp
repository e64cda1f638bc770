/*
 * Keeps one installed back end pointer; while it is null, a function-local static headless back
 * end, made on first use, serves every call.
 */
#include "ui/Backend.h"

#include "ui/headless/HeadlessUi.h"

namespace {

CUiBackend* g_pInstalledBackend = nullptr;

CUiBackend& BuiltInBackend()
{
    static CHeadlessUi builtIn;
    return builtIn;
}

} // namespace

CUiBackend& GetUiBackend()
{
    return g_pInstalledBackend ? *g_pInstalledBackend : BuiltInBackend();
}

CUiBackend* SetUiBackend(CUiBackend* backend)
{
    CUiBackend* previous = g_pInstalledBackend;
    g_pInstalledBackend = backend;
    return previous;
}
