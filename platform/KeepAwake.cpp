/*
 * Counts live CKeepAwake objects, including those whose system hold failed, and releases a hold
 * only when one was taken.
 */
#include "platform/KeepAwake.h"

#include "platform/KeepAwakeSystem.h"

namespace {

int g_holds = 0;

}  // namespace

CKeepAwake::CKeepAwake(const std::string& why)
{
    m_held = NvSystemHoldBegin(why, &m_handle);
    ++g_holds;
}

CKeepAwake::~CKeepAwake()
{
    --g_holds;
    if (m_held)
        NvSystemHoldEnd(m_handle);
}

bool NvKeepAwakeActive()
{
    return g_holds > 0;
}
