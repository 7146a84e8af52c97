#pragma once

// The values of one analysis as a result keeps them until one is read.

#include <map>
#include <memory>
#include <string>

#include "core/provenance.hpp"
#include "python/result.hpp"

namespace tavrolin::analysis {
struct AnalysisResponse;
}

namespace tavrolin::python {

// The values of one analysis with their chains, made from the run's response
// the first time one is read: most results are kept or thrown away with few
// values ever read, and a value made later is the value made at once, since
// the response it is made from does not change.
class JumpValues {
public:
    JumpValues(analysis::AnalysisResponse response, core::RegistryStamp stamp,
               bool acquisition_complete);
    ~JumpValues();
    JumpValues(const JumpValues&) = delete;
    JumpValues& operator=(const JumpValues&) = delete;

    // Every quantity with a value, under its key; the first metric of a key
    // decides.
    const std::map<std::string, Measured>& values() const;

private:
    struct Pending;
    mutable std::unique_ptr<Pending> pending_;  // none once the values are made
    mutable std::map<std::string, Measured> values_;
};

}  // namespace tavrolin::python
