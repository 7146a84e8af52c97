#pragma once

#include <string_view>

namespace tavrolin::core {

// The module version: `__version__` in Python and `tavrolin_version` in the
// capability document, the spread document and the run record.
inline constexpr std::string_view module_version = "0.1.2";

}  // namespace tavrolin::core
