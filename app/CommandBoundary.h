#pragma once
// Runs one user command so that nothing escapes into Qt's event loop: file errors get the
// standard file-error text, a failed allocation a clear message.

#include <functional>

// True when the command ran to its end.
bool RunCommand(const std::function<void()>& command);
