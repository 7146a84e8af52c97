#pragma once

// What this surface can be asked to do: the capability document, with the
// operations ruled from the module's own public names.

#include <string>
#include <vector>

#include "analysis/capability.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::capability {

struct Ruled {
    // In the order the sorted names produced them, repeats kept.
    std::vector<analysis::capability::Operation> operations;
    // Public names the ruling table does not know, in byte order.
    std::vector<std::string> unmapped;
};

// Imports the module, lists its public names and rules each one; false with
// the Python error set when the module, its listing or an attribute cannot be
// read.
bool operations_and_unmapped(Ruled& out);

}  // namespace tavrolin::python::capability

namespace tavrolin::python {

// Adds the functions of this family, in registration order.
int register_capability_functions(PyObject* module);

}  // namespace tavrolin::python
