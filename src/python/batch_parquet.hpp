#pragma once

// A batch result in columnar form, as methods of BatchResult: Parquet files
// and an Arrow table through pyarrow, a DataFrame through pandas, each
// library imported on the call that needs it.

#include "python/ref.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

PyObject* write_parquet(PyObject* self, const Arguments& a);
PyObject* to_arrow(PyObject* self, const Arguments& a);
PyObject* to_pandas(PyObject* self, const Arguments& a);

}  // namespace tavrolin::python
