/*
 * Gives each reason for a refused file a fixed phrase, as a string literal that callers need not
 * free.
 */
#include "codec/CodeFault.h"

const char* CodeFaultText(CodeFault fault)
{
    switch (fault) {
    case CodeFault::None:
        return "no fault";
    case CodeFault::NotCode:
        return "not a TYX file";
    case CodeFault::NewerVersion:
        return "a TYX version that this version does not read";
    case CodeFault::EndsEarly:
        return "the file ends early";
    case CodeFault::Checksum:
        return "its checksum does not match";
    case CodeFault::Damaged:
        return "its content is damaged";
    case CodeFault::TooLarge:
        // The return after the switch also answers a value outside the enumerators.
        break;
    }
    return "the picture is too large";
}
