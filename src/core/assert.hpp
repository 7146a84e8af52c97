#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tavrolin::core {

// An internal assertion that failed: a fault of this program, never of the
// caller's input. The Python boundary raises it as its own BaseException; a
// test framework that catches a standard exception shows its reason.
struct InternalAssertion : std::exception {
    InternalAssertion(std::string message, std::string where)
        : message(std::move(message)),
          where(std::move(where)),
          text(this->message + " (at " + this->where + ")") {}
    const char* what() const noexcept override { return text.c_str(); }

    std::string message;
    std::string where;
    std::string text;  // the message and where, as `what` gives them
};

// Whether a memo works out every hit again plainly and asserts that the two
// agree: in debug builds only, so the sanitizer run checks every test against
// the plain computation while a release build keeps the memo's speed.
#ifdef NDEBUG
inline constexpr bool RECHECK_MEMO_HITS = false;
#else
inline constexpr bool RECHECK_MEMO_HITS = true;
#endif

// Writes the report to standard error and throws InternalAssertion.
[[noreturn]] void assertion_failed(const std::string& message, const char* file, int line);

}  // namespace tavrolin::core

#define TAVROLIN_ASSERT(condition, message)                                          \
    do {                                                                             \
        if (!(condition)) ::tavrolin::core::assertion_failed((message), __FILE__, __LINE__); \
    } while (false)
