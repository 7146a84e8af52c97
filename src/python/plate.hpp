#pragma once

// Plates from Python: a plate stated or saved under a name, and the
// attribution a trial carries of the plate its block was filled from.

#include "core/acquisition.hpp"
#include "core/plate_store.hpp"
#include "python/py.hpp"

namespace tavrolin::python {

template <>
const ClassSpec& class_spec<core::SavedPlate>();
template <>
const ClassSpec& class_spec<core::PlateProfileAttribution>();

// Adds the classes of this family, in registration order.
int register_plate_classes(PyObject* module);

}  // namespace tavrolin::python
