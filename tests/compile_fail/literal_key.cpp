// Keys written as they stand that would not be JSON keys as written: each
// case must fail to compile (CASE 0 is the same writer given keys that need no
// escape, which must compile). Built by ctest with the compiler alone; see
// CMakeLists.txt.

#include <string>

#include "core/json.hpp"

namespace {

void uses(std::string& out) {
    tavrolin::core::JsonWriter writer(out);
    writer.begin_object();
#if CASE == 0
    writer.literal_key("braking_phase_start");
    writer.null();
    static constexpr char exact[] = "landing";
    writer.literal_key(exact);
    writer.null();
#elif CASE == 1
    // A text on the stack.
    char key[8] = "landing";
    writer.literal_key(key);
#elif CASE == 2
    // A key table of arrays of one length: the shorter keys are padded with
    // NULs, which would be written into the document.
    static constexpr char keys[][20] = {"braking", "propulsion_phase"};
    writer.literal_key(keys[0]);
#elif CASE == 3
    // A quote, which the document would need escaped.
    writer.literal_key("say \"when\"");
#elif CASE == 4
    // A control character, which the document would need escaped.
    writer.literal_key("tab\there");
#endif
    writer.null();
    writer.end_object();
}

}  // namespace

// Reached only by the compiler.
void reached(std::string& out) { uses(out); }

int main() { return 0; }
