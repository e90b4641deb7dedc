/*
 * Converts between searches and their names; MethodOfName compares against MethodName's own
 * strings, so each spelling is kept in one place.
 */
#include "codec/Method.h"

const char* MethodName(Method method)
{
    switch (method) {
    case Method::Full:
        return "full";
    case Method::Fast:
        return "fast";
    case Method::MonteCarlo:
        break;
    }
    return "mc";
}

bool MethodOfName(const std::string& name, Method& method)
{
    for (Method m : {Method::Full, Method::Fast, Method::MonteCarlo})
        if (name == MethodName(m)) {
            method = m;
            return true;
        }
    return false;
}
