#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/derived.hpp"
#include "analysis/resolution.hpp"
#include "core/refusal.hpp"

// Which object the numbers of a loaded lift describe, and its mass.
namespace tavrolin::analysis::slots::mechanical_object {

enum class Object : std::uint8_t { barbell = 0, body = 1, system = 2 };

inline constexpr Accepted<Object> OBJECTS[] = {
    {"barbell", Object::barbell},
    {"body", Object::body},
    {"system", Object::system},
};

// The system mass W / g, the stated body mass, or what the system carries
// beyond the body (the bar). Gravity is recorded behind `key`; a refusal
// about the body mass names `parameter`.
std::variant<double, core::Refusal> mass_kilograms(const DerivedContext& context,
                                                   Resolution& resolution,
                                                   std::string_view method_id,
                                                   std::string_view parameter, Object object,
                                                   KeptText key);

namespace computed_on_object {
inline constexpr std::string_view METHOD_ID = "declaration.computed_on_object";
void compute(SlotOutcome& outcome, const DerivedContext& context, const MethodChoice& choice,
             std::vector<std::string>& warnings);
}  // namespace computed_on_object

}  // namespace tavrolin::analysis::slots::mechanical_object
