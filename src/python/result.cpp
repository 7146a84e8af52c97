#include "python/result.hpp"

namespace tavrolin::python {
namespace {

std::string count_or_none(const std::optional<std::size_t>& count) {
    return count ? std::to_string(*count) : std::string("None");
}

std::string exclusions_text(const Exclusions& e) {
    return "Exclusions(dropped_samples=" + std::to_string(e.dropped_samples) +
           ", samples_matching_the_convention=" + count_or_none(e.samples_matching_the_convention) +
           ", samples_carrying_no_number=" + count_or_none(e.samples_carrying_no_number) +
           ", sentinel_convention=" + quoted_or_none(e.sentinel_convention) +
           ", reason=" + quoted_or_none(e.reason) + ")";
}

PyGetSetDef exclusions_attributes[] = {
    attribute<Exclusions>(
        "dropped_samples", [](const Exclusions& e) { return to_python(e.dropped_samples); },
        "Every sample this step reported, which is the two counts below added together."),
    attribute<Exclusions>(
        "samples_matching_the_convention",
        [](const Exclusions& e) { return to_python(e.samples_matching_the_convention); },
        "Samples reading the value the declared convention writes for a measurement that was\n"
        "not taken.\n"
        "\n"
        "A plate with nothing on it reads zero, or one quantisation step either side of it, and\n"
        "a vendor that writes 0.00 to mean \"no measurement\" writes the same bytes. On a jump\n"
        "trace the zero convention therefore matches the whole flight phase: 157 samples of one\n"
        "real trial, every one of them a correct reading."),
    attribute<Exclusions>(
        "samples_carrying_no_number",
        [](const Exclusions& e) { return to_python(e.samples_carrying_no_number); },
        "Samples carrying no number, which is a gap in the recording rather than a convention\n"
        "a reader could have declared differently."),
    attribute<Exclusions>(
        "sentinel_convention",
        [](const Exclusions& e) { return to_python(e.sentinel_convention); },
        "The sentinel convention that was applied, or None when none was declared."),
    attribute<Exclusions>("reason", [](const Exclusions& e) { return to_python(e.reason); }),
    {},
};

}  // namespace

template <>
const ClassSpec& class_spec<Exclusions>() {
    static const ClassSpec spec{
        .name = "tavrolin.Exclusions",
        .doc = "What a step dropped, and under which rule.",
        .attributes = exclusions_attributes,
        .repr = &text_slot<Exclusions, exclusions_text>,
    };
    return spec;
}

int register_result_classes(PyObject* module) {
    if (add_class<Exclusions>(module) < 0) return -1;
    return 0;
}

}  // namespace tavrolin::python
