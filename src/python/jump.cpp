/*
 * Exposes one countermovement jump's results and the analysis-wide bound values as Python classes.
 * A table of headline rows pairs each Python attribute name with the key under which the value is
 * stored. The jump getters and the `value` method both read the map returned by
 * `values->values()`. The first such read builds every value and its chain, and later reads reuse
 * that map. `BoundGlobal` copies an analysis record into owned strings. Each class is described by
 * a `ClassSpec` and added to the module through `add_class`.
 */
#include "python/jump.hpp"

#include <utility>

#include "analysis/response.hpp"
#include "core/number_text.hpp"
#include "core/provenance.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/ref.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"

namespace tavrolin::python {

// Each view is copied into an owned string, and the source enum is turned into its name through
// core::source_name, so the Python object needs nothing from the response it was made from.
BoundGlobal BoundGlobal::of(const analysis::BoundGlobal& global) {
    return {std::string(global.name), global.value, std::string(global.unit),
            std::string(global.unit_symbol), std::string(core::source_name(global.source))};
}

namespace jump_cpp {
namespace {

// One headline row: the Python attribute name, the key in the jump's value map, and a docstring or
// nullptr. The attribute and the key differ only in the two jump-height rows.
struct Headline {
    const char* attribute;
    const char* key;
    const char* doc;
};

// Rows are referred to by position, by headline_attribute<0> to <10> in jump_attributes and by the
// two index constants below. Reordering the rows therefore means updating both of those places.
constexpr Headline headlines[headline_count] = {
    {"system_weight_newtons", "system_weight_newtons", nullptr},
    {"system_mass_kilograms", "system_mass_kilograms", nullptr},
    {"onset_time_seconds", "onset_time_seconds", nullptr},
    {"takeoff_time_seconds", "takeoff_time_seconds", nullptr},
    {"time_to_takeoff_seconds", "time_to_takeoff_seconds",
     "The metric on which open implementations disagree most: two of them agree at\n"
     "r = 0.696 on this while agreeing at r = 0.961 on jump height."},
    {"flight_time_seconds", "flight_time_seconds",
     "None when no touchdown was found, so no flight interval closes."},
    {"net_impulse_newton_seconds", "net_impulse_newton_seconds", nullptr},
    {"takeoff_velocity_meters_per_second", "takeoff_velocity_meters_per_second", nullptr},
    {"jump_height_takeoff_frame_meters", "jump_height_from_takeoff_meters",
     "Jump height in the takeoff frame. Not comparable with a standing-frame height\n"
     "without a declared correction: the two differ by 26 to 45 percent."},
    {"jump_height_flight_time_meters", "jump_height_from_flight_time_meters",
     "Height from flight time, a different construct from the takeoff-frame figure rather\n"
     "than a different way of computing it. None when no touchdown was found."},
    {"reactive_strength_index_modified", "reactive_strength_index_modified",
     "None when time to takeoff is not positive, which is the only case the core\n"
     "declines to divide."},
};

// Row 8 is jump_height_takeoff_frame_meters and row 4 is time_to_takeoff_seconds; jump_text reads
// these two.
constexpr std::size_t headline_jump_height_takeoff = 8;
constexpr std::size_t headline_time_to_takeoff = 4;

}  // namespace
}  // namespace jump_cpp

// Looks the value up by the row's key, not its attribute name, so row 8 searches for
// jump_height_from_takeoff_meters. It returns null when the analysis gave that key no value. The
// caller must keep i below headline_count, because the index is not checked.
const Measured* CountermovementJump::headline(std::size_t i) const {
    const std::map<std::string, Measured>& made = values->values();
    const auto found = made.find(jump_cpp::headlines[i].key);
    return found != made.end() ? &found->second : nullptr;
}

namespace jump_cpp {
namespace {

// A list of str, one per packed text, in order.
PyObject* packed_list(const PackedTexts& packed) {
    // The Ref owns the list until release, so an early return on a failed item drops the
    // half-filled list. Each text runs from the previous end to its own end: joined "massgravity"
    // with ends {4, 11} gives "mass" and "gravity". PyList_SetItem takes over the item's
    // reference.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(packed.ends.size())));
    if (!list) return nullptr;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < packed.ends.size(); ++i) {
        const std::size_t end = packed.ends[i];
        PyObject* item = to_python(std::string_view(packed.joined).substr(begin, end - begin));
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        begin = end;
    }
    return list.release();
}

// Repr text; unit_symbol is left out, and the number is formatted by core::message_number.
std::string bound_global_text(const BoundGlobal& g) {
    return "BoundGlobal(name=" + debug_quoted(g.name) + ", value=" + core::message_number(g.value) +
           ", unit=" + debug_quoted(g.unit) + ", source=" + debug_quoted(g.source) + ")";
}

// The empty entry at the end marks the end of the array for CPython.
PyGetSetDef bound_global_attributes[] = {
    attribute<BoundGlobal>("name", [](const BoundGlobal& g) { return to_python(g.name); }),
    attribute<BoundGlobal>("value", [](const BoundGlobal& g) { return to_python(g.value); }),
    attribute<BoundGlobal>("unit", [](const BoundGlobal& g) { return to_python(g.unit); }),
    attribute<BoundGlobal>("unit_symbol",
                           [](const BoundGlobal& g) { return to_python(g.unit_symbol); }),
    attribute<BoundGlobal>(
        "source", [](const BoundGlobal& g) { return to_python(g.source); },
        "`stated` where the caller chose it, `assumed` where the request type filled it in."),
    {},
};

// An absent value becomes None rather than an error, which is the rule the headline getters
// follow.
PyObject* measured_or_none(const Measured* value) {
    if (value == nullptr) Py_RETURN_NONE;
    return wrap(*value);
}

// Gives each index its own function, so every headline getter is a plain function pointer with its
// row fixed at compile time.
template <std::size_t I>
PyObject* headline_value(const CountermovementJump& jump) {
    return measured_or_none(jump.headline(I));
}

template <std::size_t I>
PyGetSetDef headline_attribute() {
    return attribute<CountermovementJump>(headlines[I].attribute, &headline_value<I>,
                                          headlines[I].doc);
}

// Four decimal places for the repr, or the text None when the value is absent.
std::string four_places_or_none(const Measured* value) {
    return value != nullptr ? core::fixed_number(value->value, 4) : std::string("None");
}

// Shows only the takeoff-frame height, the time to takeoff and the number of unregistered methods,
// for example CountermovementJump(jump_height_takeoff_frame_meters=0.3120,
// time_to_takeoff_seconds=0.8000, unregistered_methods=0).
std::string jump_text(const CountermovementJump& j) {
    return "CountermovementJump(jump_height_takeoff_frame_meters=" +
           four_places_or_none(j.headline(headline_jump_height_takeoff)) +
           ", time_to_takeoff_seconds=" + four_places_or_none(j.headline(headline_time_to_takeoff)) +
           ", unregistered_methods=" + std::to_string(j.unregistered_methods.size()) + ")";
}

// The first line and the "--" separator follow CPython's text-signature convention, so inspect
// shows the parameters.
constexpr char value_doc[] =
    "value($self, quantity)\n--\n\n"
    "One quantity by the engine's name for it, matched in full.\n"
    "\n"
    "A name this analysis did not report is refused naming what it did, rather than\n"
    "answering `None`, because a caller reading a missing quantity as absent cannot tell\n"
    "it from a rule that ran and produced nothing.";

// An exact key match returns the wrapped value. Otherwise a refusal is raised that lists every
// reported key in the map's sorted order. When the name is among the keys reported without a
// number, the refusal also carries reported_without_a_number = 1 and the stored reason, which may
// be empty.
PyObject* jump_value(PyObject* self, const Arguments& a) {
    std::string quantity;
    if (!argument(a, 0, quantity)) return nullptr;
    const std::map<std::string, Measured>& values =
        value_of<CountermovementJump>(self).values->values();
    const auto found = values.find(quantity);
    if (found != values.end()) return wrap(found->second);
    std::vector<std::string> reported;
    for (const auto& [key, value] : values) reported.push_back(key);
    const CountermovementJump& jump = value_of<CountermovementJump>(self);
    const auto without = jump.reported_without_a_number.find(quantity);
    if (without == jump.reported_without_a_number.end()) {
        return raise_refusal(core::Refusal::build(core::RefusalCode::unknown_parameter,
                                                  "this analysis", quantity, std::nullopt, {},
                                                  std::move(reported)));
    }
    core::Refusal refusal = core::Refusal::build(core::RefusalCode::unknown_parameter,
                                                 "this analysis", quantity, std::nullopt,
                                                 {{"reported_without_a_number", 1.0}},
                                                 std::move(reported));
    // named_value is set on the built refusal and then passed to core::regenerate before raising,
    // so this step has to come after build.
    refusal.named_value = without->second;
    core::regenerate(refusal);
    return raise_refusal(refusal);
}

constexpr char signals_qualifying_doc[] =
    "signals_qualifying($self, quantity)\n--\n\n"
    "The signals about one quantity, by the engine's name for it.\n"
    "\n"
    "Each signal declares which quantities it qualifies, so this reads that declaration\n"
    "rather than a lookup table kept beside it, and a signal cannot drift away from the\n"
    "value it is about. The browser places its signals the same way.";

// Keeps the signals in their stored order whose own declaration names the quantity, and returns an
// empty list when none do.
PyObject* jump_signals_qualifying(PyObject* self, const Arguments& a) {
    std::string quantity;
    if (!argument(a, 0, quantity)) return nullptr;
    std::vector<QualitySignal> kept;
    for (const QualitySignal& signal : value_of<CountermovementJump>(self).signals) {
        if (qualifies(signal, quantity)) kept.push_back(signal);
    }
    return list_of(kept, [](const QualitySignal& signal) { return wrap(signal); });
}

PyMethodDef jump_methods[] = {
    function<value_doc, jump_value>(),
    function<signals_qualifying_doc, jump_signals_qualifying>(),
    {},
};

using Jump = CountermovementJump;

// Headline getters are mixed in among the landmark indices, and every index from 0 to 10 appears
// exactly once. Each list-valued attribute builds a new Python list on every access.
PyGetSetDef jump_attributes[] = {
    headline_attribute<0>(),
    headline_attribute<1>(),
    attribute<Jump>(
        "weighing_epoch_tied_window_count",
        [](const Jump& j) { return to_python(j.weighing_epoch_tied_window_count); },
        "Windows the weighing rule could not choose between. One for a fixed window.\n"
        "Anything above one means the selection is an artefact of the arithmetic."),
    attribute<Jump>("onset_index", [](const Jump& j) { return to_python(j.onset_index); }),
    headline_attribute<2>(),
    attribute<Jump>("takeoff_index", [](const Jump& j) { return to_python(j.takeoff_index); }),
    headline_attribute<3>(),
    attribute<Jump>(
        "touchdown_index", [](const Jump& j) { return to_python(j.touchdown_index); },
        "Where force returned above the threshold that placed takeoff. None when it never did."),
    headline_attribute<4>(),
    headline_attribute<5>(),
    headline_attribute<6>(),
    headline_attribute<7>(),
    headline_attribute<8>(),
    headline_attribute<9>(),
    headline_attribute<10>(),
    attribute<Jump>("trial_exclusions", [](const Jump& j) { return wrap(j.trial_exclusions); },
                    "Samples on the trial that matched a sentinel convention or were not finite."),
    attribute<Jump>(
        "unregistered_methods", [](const Jump& j) { return to_python(j.unregistered_methods); },
        "Method ids used here that no registry entry describes. Every one of them is a\n"
        "choice that moved the result and that a reader cannot look up."),
    attribute<Jump>("unread_parameters",
                    [](const Jump& j) { return to_python(j.unread_parameters); },
                    "Names passed in that no rule read, so their values did not reach the answer."),
    attribute<Jump>("assumed_parameters",
                    [](const Jump& j) { return packed_list(j.assumed_parameters); },
                    "Names in the provenance that nobody chose, so a rule used its own value."),
    attribute<Jump>(
        "bound_globals",
        [](const Jump& j) {
            // Wraps each BoundGlobal into its own Python object; a run that stated no mass carries
            // no mass row here.
            return list_of(j.bound_globals, [](const BoundGlobal& g) { return wrap(g); });
        },
        "Every value the request bound for the whole analysis, and who chose each.\n"
        "\n"
        "A run that stated no mass carries no row for one, so a reader asking what mass a\n"
        "number ran under is answered by the record rather than by the absence of an error."),
    attribute<Jump>("warnings", [](const Jump& j) { return to_python(j.warnings); },
                    "What the rules reported about this trace while placing the landmarks."),
    attribute<Jump>(
        "refusals",
        [](const Jump& j) {
            // Each refusal becomes the same exception object that raising it would produce,
            // returned here without being raised.
            return list_of(j.refusals, [](const core::Refusal& r) { return refusal_object(r); });
        },
        "Structured refusals from rules that could not place or compute their construct.\n"
        "Each object carries the same class and fields it would carry if raised."),
    attribute<Jump>(
        "signals",
        [](const Jump& j) {
            return list_of(j.signals, [](const QualitySignal& s) { return wrap(s); });
        },
        "What the software noticed about the values above.\n"
        "\n"
        "A signal is not a refusal and not a warning: the number stands, and each one carries\n"
        "the action a reader would take rather than a verdict about the trace. An empty list\n"
        "is a result nothing was noticed about."),
    {},
};

}  // namespace
}  // namespace jump_cpp

// The spec is built once, on the first call, and the same instance is returned from then on; repr
// goes through bound_global_text.
template <>
const ClassSpec& class_spec<BoundGlobal>() {
    static const ClassSpec spec{
        .name = "tavrolin.BoundGlobal",
        .doc = "One value the request bound for the whole analysis, with the claim that says who "
               "chose it.\n"
               "\n"
               "Distinct from a rule's parameter: a gravity and an athlete's mass belong to the "
               "analysis\n"
               "and to no registry entry, so no rule's row can carry either. `assumed_parameters` "
               "names\n"
               "the ones nobody chose and cannot report a value the caller stated, which is the "
               "half a\n"
               "notebook reading its own record needs.",
        .attributes = jump_cpp::bound_global_attributes,
        .repr = &text_slot<BoundGlobal, jump_cpp::bound_global_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<CountermovementJump>() {
    // This spec differs from BoundGlobal's by adding jump_methods, which holds value and
    // signals_qualifying.
    static const ClassSpec spec{
        .name = "tavrolin.CountermovementJump",
        .doc = "The results of one countermovement jump, each carrying the chain of choices "
               "behind it.",
        .attributes = jump_cpp::jump_attributes,
        .methods = jump_cpp::jump_methods,
        .repr = &text_slot<CountermovementJump, jump_cpp::jump_text>,
    };
    return spec;
}

// Returns add_class's status; the header places this call after the registry views in the
// registration order.
int register_bound_global_class(PyObject* module) { return add_class<BoundGlobal>(module); }

// Called after the result classes, as the header requires, because the jump's attributes hand out
// objects of those classes.
int register_jump_class(PyObject* module) { return add_class<CountermovementJump>(module); }

}  // namespace tavrolin::python
