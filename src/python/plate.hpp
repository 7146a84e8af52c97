#pragma once

// Plates from Python: a plate stated or saved under a name, and the
// attribution a trial carries of the plate its block was filled from.

#include <optional>
#include <vector>

#include "core/acquisition.hpp"
#include "core/plate_store.hpp"
#include "python/classes.hpp"
#include "python/ref.hpp"

namespace tavrolin::python {

// One plate written to the store, beside the plate it replaced.
struct PlateSaved {
    core::SavedPlate plate;
    std::optional<core::SavedPlate> replaced;
    std::vector<core::plate_store::Replacement> replaced_members;
};

template <>
const ClassSpec& class_spec<core::SavedPlate>();
template <>
const ClassSpec& class_spec<PlateSaved>();
template <>
const ClassSpec& class_spec<core::PlateProfileAttribution>();

// Adds the classes, and the functions, of this family in registration order.
int register_plate_classes(PyObject* module);
int register_plate_functions(PyObject* module);

}  // namespace tavrolin::python
