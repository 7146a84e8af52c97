/*
 * Reports a failed internal assertion on standard error, with the file and line it was checked at,
 * then throws it as InternalAssertion.
 */
#include "core/assert.hpp"

#include <cstdio>

namespace tavrolin::core {

void assertion_failed(const std::string& message, const char* file, int line) {
    std::string where = std::string(file) + ":" + std::to_string(line);
    std::fprintf(stderr, "tavrolin internal assertion failed: %s (at %s)\n", message.c_str(),
                 where.c_str());
    // The report is printed before the throw, so it still reaches standard error even if nothing
    // catches the exception.
    throw InternalAssertion{message, where};
}

}  // namespace tavrolin::core
