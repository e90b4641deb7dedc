#pragma once
// The three searches of the fixed grid, named as the tools take them.

#include <string>

enum class Method { Full, Fast, MonteCarlo };

// "full", "fast", "mc": the names the tools take and the tests print.
const char* MethodName(Method method);
// The method of such a name; false for any other.
bool MethodOfName(const std::string& name, Method& method);
