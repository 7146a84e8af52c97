#pragma once

// The request of the last analysis call that named registry objects only,
// kept for the next call that names the same ones.

#include <optional>

#include "python/analysis_arguments.hpp"
#include "python/signature.hpp"

namespace tavrolin::python {

// The request for an analysis call's arguments: the kept one when the call
// names the same registry objects as the call that built it, else built into
// `own` (and kept when the call named registry objects only). nullptr with
// the Python error raised. The caller holds the GIL until the run that reads
// the request has finished.
const AnalysisRequestOf* request_for(const Arguments& a, std::optional<AnalysisRequestOf>& own);

// Its row of the table of what a forked child starts with
// (core/files/process_wide.hpp), registered as the module is made.
void kept_request_in_forked_child();

// Debug builds raise an internal assertion naming the kept request when the
// calling thread does not hold the GIL, which every use of it relies on.
void expect_the_gil_held();

}  // namespace tavrolin::python
