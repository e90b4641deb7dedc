#pragma once
// The text of the last refusal on this thread, which tyx_last_error hands out.

#include <string>

namespace capi {

// Sets the text of this call's refusal; Guarded sets the status text when a refusing call set
// none.
void SetLastError(std::string text);
// Starts a call: no refusal text yet (the previous call's stays until this one refuses).
void BeginCall();
// True when the call since BeginCall set a text.
bool LastErrorSet();

}  // namespace capi
