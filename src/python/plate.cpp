#include "python/plate.hpp"

#include <utility>
#include <variant>

#include "python/errors.hpp"

namespace tavrolin::python {
namespace {

// ---------------------------------------------------------------------------
// Plate.

std::string plate_text(const core::SavedPlate& p) {
    const auto absent = core::missing(p.acquisition);
    return "Plate(name='" + p.name + "', revision='" + p.revision +
           "', is_complete=" + truth(absent.empty()) + ", missing=" + name_list(absent) + ")";
}

constexpr char plate_doc[] =
    "Plate(name, acquisition)\n--\n\n"
    "A plate, under the name it is filed or stated under.";

PyObject* new_plate(const Arguments& a) {
    std::string name;
    core::Acquisition block;
    if (!argument(a, 0, name) || !argument(a, 1, block)) return nullptr;
    auto plate = core::SavedPlate::named(name, std::move(block));
    if (auto* refusal = std::get_if<core::Refusal>(&plate)) return raise_refusal(*refusal);
    return wrap(std::move(std::get<core::SavedPlate>(plate)));
}

PyGetSetDef plate_attributes[] = {
    attribute<core::SavedPlate>("name", [](const core::SavedPlate& p) { return to_python(p.name); }),
    attribute<core::SavedPlate>(
        "revision", [](const core::SavedPlate& p) { return to_python(p.revision); },
        "Digest over the members this plate holds. Two labs that recorded the same answers hold\n"
        "one revision whatever they call the plate, and an edit to any member is a different one."),
    attribute<core::SavedPlate>("acquisition",
                                [](const core::SavedPlate& p) { return wrap(p.acquisition); }),
    attribute<core::SavedPlate>(
        "path",
        [](const core::SavedPlate& p) -> PyObject* {
            if (!p.path) Py_RETURN_NONE;
            return to_python(p.path->native());
        },
        "Where this plate is filed, and None for one stated from its members."),
    attribute<core::SavedPlate>(
        "is_complete",
        [](const core::SavedPlate& p) { return to_python(core::is_complete(p.acquisition)); },
        "True only when every member is present. A run filled from a plate short of one reports\n"
        "a block short of it, and fingerprints as incomplete rather than as matching."),
    attribute<core::SavedPlate>(
        "missing", [](const core::SavedPlate& p) { return to_python(core::missing(p.acquisition)); }),
    {},
};

// ---------------------------------------------------------------------------
// PlateProfile.

using Attribution = core::PlateProfileAttribution;

std::string profile_text(const Attribution& p) {
    std::string members = "{";
    bool first = true;
    for (const auto& [member, value] : p.superseded_members) {
        if (!first) members += ", ";
        first = false;
        members += debug_quoted(member) + ": " + debug_quoted(value);
    }
    members += "}";
    return "PlateProfile(name='" + p.name + "', revision='" + p.revision +
           "', superseded_members=" + members + ")";
}

PyGetSetDef profile_attributes[] = {
    attribute<Attribution>("name", [](const Attribution& p) { return to_python(p.name); }),
    attribute<Attribution>("revision", [](const Attribution& p) { return to_python(p.revision); }),
    attribute<Attribution>(
        "superseded_members", [](const Attribution& p) { return to_python(p.superseded_members); },
        "Members the plate states that the caller replaced, as the plate states them. What ran\n"
        "is in the block, and this is what it displaced, so a reader sees both numbers."),
    {},
};

}  // namespace

template <>
const ClassSpec& class_spec<core::SavedPlate>() {
    static const ClassSpec spec{
        .name = "tavrolin.Plate",
        .doc = plate_doc,
        .attributes = plate_attributes,
        .construct = &construct<plate_doc, new_plate>,
        .repr = &text_slot<core::SavedPlate, plate_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<core::PlateProfileAttribution>() {
    static const ClassSpec spec{
        .name = "tavrolin.PlateProfile",
        .doc = "The saved plate a result's block was filled from, as the record carries it.\n"
               "\n"
               "Beside the members rather than in place of them. A reader who ignores this entirely still\n"
               "holds every member; what it adds is which plate the answers were typed into and which\n"
               "revision of it ran, so two results taken off one name after somebody edited it differ\n"
               "visibly rather than silently.",
        .attributes = profile_attributes,
        .repr = &text_slot<core::PlateProfileAttribution, profile_text>,
    };
    return spec;
}

int register_plate_classes(PyObject* module) {
    if (add_class<core::SavedPlate>(module) < 0 ||
        add_class<core::PlateProfileAttribution>(module) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace tavrolin::python
