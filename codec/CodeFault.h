#pragma once
// Why a code reader refused a file: what a tool or the C interface tells the user instead of a
// bare "unsupported file".

enum class CodeFault {
    None,          // the file was read
    NotCode,       // not a TYX file at all
    NewerVersion,  // a TYX file of a version no format here reads
    EndsEarly,     // the file stops before its content does
    Checksum,      // the stored checksum does not match the content
    Damaged,       // a field out of range, or content that does not decode
    TooLarge,      // beyond the format's pixel or file-size limit
};

// A short English phrase without a final stop, e.g. "the file ends early".
const char* CodeFaultText(CodeFault fault);

// Sets *out when it is given: the readers take an optional place for their reason.
inline void ReportCodeFault(CodeFault* out, CodeFault fault)
{
    if (out)
        *out = fault;
}
