/*
 * Keeps a refusal text and a flag per thread; BeginCall lowers the flag alone, so tyx_last_error
 * still returns the older text until SetLastError replaces it.
 */
#include "capi/LastError.h"

#include "tyx/tyx.h"

namespace {

thread_local std::string t_lastError;
thread_local bool t_setInCall = false;

}  // namespace

namespace capi {

void SetLastError(std::string text)
{
    t_lastError = std::move(text);
    t_setInCall = true;
}

void BeginCall()
{
    t_setInCall = false;
}

bool LastErrorSet()
{
    return t_setInCall;
}

}  // namespace capi

extern "C" {

const char* tyx_last_error(void)
{
    return t_lastError.c_str();
}

}  // extern "C"
