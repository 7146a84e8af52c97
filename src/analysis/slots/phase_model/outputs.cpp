/*
 * Looks up a phase model's row in the binding table and returns its declared outputs, asserting
 * that the row exists.
 */
#include "analysis/slots/phase_model/outputs.hpp"

#include <string>

#include "core/assert.hpp"

namespace tavrolin::analysis::slots::phase_model {

std::span<const Quantity> declared_outputs(std::string_view method_id) {
    const Binding* row = binding_for(method_id);
    TAVROLIN_ASSERT(row != nullptr, std::string(method_id) + " has no row in the binding table");
    return row->outputs;
}

}  // namespace tavrolin::analysis::slots::phase_model
