#pragma once
// An input or output the tool will not touch (a FIFO nobody writes to, a device), with the
// reason; the command boundary prints it and exits with status 1.

#include <stdexcept>

namespace cli {

struct FileRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace cli
