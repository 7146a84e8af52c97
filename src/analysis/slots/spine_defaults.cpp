/*
 * Returns a method id's binding row, failing an internal assertion naming the id when the table
 * lacks one.
 */
#include "analysis/slots/spine_defaults.hpp"

#include <string>

#include "core/assert.hpp"

namespace tavrolin::analysis::slots {

const Binding& spine_default_row(std::string_view method_id) {
    const Binding* row = binding_for(method_id);
    TAVROLIN_ASSERT(row != nullptr, std::string(method_id) + " has no row in the binding table");
    return *row;
}

}  // namespace tavrolin::analysis::slots
