/*
 * Exposes saved plates to Python as three classes and four module functions. Each function
 * converts its arguments and turns the optional folder into a store Place with the interpreter
 * held: folder_argument, then placed, which also checks a name as the store does. It then runs the
 * store operation inside `released` and hands the value-or-refusal to `answer`, which raises a
 * pending error or the refusal before building the Python object. The class_spec specializations
 * join each C++ type to its attribute table, repr and constructor, and the register functions add
 * classes and functions in a fixed order.
 */
#include "python/plate.hpp"

#include <filesystem>
#include <utility>
#include <variant>

#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/functions.hpp"
#include "python/module_attributes.hpp"
#include "python/ref.hpp"
#include "python/released.hpp"
#include "python/signature.hpp"
#include "python/text_forms.hpp"

namespace tavrolin::python {
namespace plate_cpp {
namespace {

// ---------------------------------------------------------------------------
// Plate.

std::string plate_text(const core::SavedPlate& p) {
    // The missing list is computed once and feeds both fields, so `is_complete` is True exactly
    // when `missing` is empty: a plate named a with member x absent reads `Plate(name='a',
    // revision='r', is_complete=False, missing=["x"])`.
    const auto absent = core::missing(p.acquisition);
    return "Plate(name='" + p.name + "', revision='" + p.revision +
           "', is_complete=" + truth(absent.empty()) + ", missing=" + name_list(absent) + ")";
}

// Written in the `name(params)\n--\n\n` form that Signature parses: a parameter without `=` is
// required, so both arguments here are.
constexpr char plate_doc[] =
    "Plate(name, acquisition)\n--\n\n"
    "A plate, under the name it is filed or stated under.";

PyObject* new_plate(const Arguments& a) {
    std::string name;
    core::Acquisition block;
    if (!argument(a, 0, name) || !argument(a, 1, block)) return nullptr;
    auto plate = core::SavedPlate::named(name, std::move(block));
    // The refusal becomes the raised Python error in place of an object; only the plate
    // alternative is wrapped.
    if (auto* refusal = std::get_if<core::Refusal>(&plate)) return raise_refusal(*refusal);
    return wrap(std::move(std::get<core::SavedPlate>(plate)));
}

// Every store operation answers a value or a refusal; the refusal is raised.
// Operations that touch plate files run through `released`, whose Ctrl-C
// during a wait is raised first.
template <class T, class Make>
PyObject* answer(std::variant<T, core::Refusal> result, Make make) {
    // A pending error wins over the result, even a successful one, so an interrupt raised while
    // the call waited is never lost behind the value the store went on to return.
    if (PyErr_Occurred() != nullptr) return nullptr;
    if (auto* refusal = std::get_if<core::Refusal>(&result)) return raise_refusal(*refusal);
    return make(std::get<T>(std::move(result)));
}

// The caller's folder, or none for this machine's own; `kind`, where asked,
// is how the caller gave it.
bool folder_argument(const Arguments& a, std::size_t i, core::plate_store::Folder& folder,
                     Path* kind = nullptr) {
    std::optional<Path> given;
    if (!argument(a, i, given)) return false;
    // Reset first so a reused Folder never carries an earlier value; a None leaves it reset,
    // meaning this machine's own folder.
    folder.reset();
    // Built from the native bytes of the conversion, not its display text, so a folder name that
    // is not valid UTF-8 still reaches the same place.
    if (given) folder = std::filesystem::path(given->native);
    // `kind` is touched only when a folder was given, so for None it keeps its default, which
    // path_as hands back as text.
    if (kind != nullptr && given) kind->given = given->given;
    return true;
}

// A path of the store handed back as the caller gave its folder: as text
// where it gave a str or none, bytes where it gave bytes.
auto path_as(const Path& kind) {
    // The lambda holds `kind` by reference, so it must run while the caller's Path lives; each
    // caller passes it straight to `answer` in the same return statement.
    return [&kind](const std::filesystem::path& path) { return kind.handed_back_as_text(path.native()); };
}

// Where a store call that runs released finds its plates: HOME and the
// current folder are read here, with the interpreter held. A name is checked
// first, as the store checks it. False with the refusal raised.
bool placed(const std::string* name, const core::plate_store::Folder& folder,
            core::plate_store::Place& out) {
    // `name` is null only for saved_plates, which lists every plate and has no name to check; a
    // bad name is raised as the store's own refusal before any released work starts.
    if (name != nullptr) {
        auto checked = core::plate_store::checked_name(*name);
        if (auto* refusal = std::get_if<core::Refusal>(&checked)) {
            raise_refusal(*refusal);
            return false;
        }
    }
    // The folder, or HOME and the current folder when none is given, are resolved here, so the
    // released body works only from `out` and never reads the process itself.
    auto found = core::plate_store::place(folder);
    if (auto* refusal = std::get_if<core::Refusal>(&found)) {
        raise_refusal(*refusal);
        return false;
    }
    out = std::get<core::plate_store::Place>(std::move(found));
    return true;
}

constexpr char saved_doc[] =
    "saved(name, plates_directory=None)\n--\n\n"
    "The plate this machine has saved under that name.";

// `Plate.saved`: the name is checked and the place resolved with the interpreter held, and only
// the read of the plate runs released.
PyObject* plate_saved_under(PyObject*, const Arguments& a) {
    std::string name;
    core::plate_store::Folder folder;
    core::plate_store::Place place;
    if (!argument(a, 0, name) || !folder_argument(a, 1, folder) || !placed(&name, folder, place)) {
        return nullptr;
    }
    return answer(released([&] { return core::plate_store::read(name, place); }),
                  [](core::SavedPlate plate) { return wrap(std::move(plate)); });
}

// METH_STATIC makes `saved` callable on the class itself, as `Plate.saved(name)`; the empty entry
// ends the table.
PyMethodDef plate_methods[] = {
    function<saved_doc, plate_saved_under>(METH_STATIC),
    {},
};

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
            // A plate made with `Plate(name, acquisition)` has no path and reads None; a filed one
            // gives its native path as text, decoded with replacement where its bytes are not
            // UTF-8.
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
// PlateSaved.

std::string plate_saved_text(const PlateSaved& p) {
    // A replaced plate is shown in the same Plate form nested inside, or None where the name was
    // new.
    return "PlateSaved(plate=" + plate_text(p.plate) +
           ", replaced=" + (p.replaced ? plate_text(*p.replaced) : std::string("None")) + ")";
}

// Builds a fresh dict on each read of the attribute, one `member: (was, now)` entry per
// replacement in the vector's order, so a member listed twice keeps its last pair. A failed
// conversion returns null with the error set, and the Refs free what was built.
PyObject* replaced_members_of(const PlateSaved& p) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& moved : p.replaced_members) {
        Ref was = Ref::steal(to_python(moved.earlier));
        Ref now = Ref::steal(to_python(moved.later));
        if (!was || !now) return nullptr;
        Ref pair = Ref::steal(PyTuple_Pack(2, was.get(), now.get()));
        // PyTuple_Pack takes its own references to both items, so `was` and `now` release theirs
        // at the end of each pass.
        if (!pair || PyDict_SetItemString(dict.get(), moved.member.c_str(), pair.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

PyGetSetDef plate_saved_attributes[] = {
    attribute<PlateSaved>("plate", [](const PlateSaved& p) { return wrap(p.plate); }),
    attribute<PlateSaved>("replaced",
                          [](const PlateSaved& p) -> PyObject* {
                              if (!p.replaced) Py_RETURN_NONE;
                              return wrap(*p.replaced);
                          }),
    attribute<PlateSaved>("replaced_members", &replaced_members_of,
                          "Each member whose answer moved, as `member: (was, now)`."),
    {},
};

// ---------------------------------------------------------------------------
// PlateProfile.

using Attribution = core::PlateProfileAttribution;

// A brace list in the map's iteration order, keys and values through debug_quoted, joined by `, `:
// a map holding gain to 3 reads `{"gain": "3"}`, an empty one `{}`.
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

// ---------------------------------------------------------------------------
// Functions.

constexpr char save_plate_doc[] =
    "save_plate(name, acquisition, plates_directory=None)\n--\n\n"
    "Record a plate's settings, so a later run in any surface on this machine is told about it\n"
    "by name.";

// The name is checked and the place resolved before the write is let go; the store answers the new
// plate and, when the name was already filed, the plate it replaced.
PyObject* save_plate(PyObject*, const Arguments& a) {
    std::string name;
    core::Acquisition block;
    core::plate_store::Folder folder;
    core::plate_store::Place place;
    if (!argument(a, 0, name) || !argument(a, 1, block) || !folder_argument(a, 2, folder) ||
        !placed(&name, folder, place)) {
        return nullptr;
    }
    return answer(released([&] { return core::plate_store::write(name, block, place); }),
                  [](core::plate_store::Written written) {
                      PlateSaved saved;
                      if (written.replaced) {
                          // Read from both acquisitions first, because the moves below take the
                          // plates out of `written`.
                          saved.replaced_members = core::plate_store::replacements(
                              written.replaced->acquisition, written.plate.acquisition);
                      }
                      saved.plate = std::move(written.plate);
                      saved.replaced = std::move(written.replaced);
                      return wrap(std::move(saved));
                  });
}

constexpr char saved_plates_doc[] =
    "saved_plates(plates_directory=None)\n--\n\n"
    "Every plate this machine holds, in name order.";

PyObject* saved_plates(PyObject*, const Arguments& a) {
    core::plate_store::Folder folder;
    core::plate_store::Place place;
    if (!folder_argument(a, 0, folder) || !placed(nullptr, folder, place)) return nullptr;
    auto plates = released([&] { return core::plate_store::saved(place); });
    return answer(std::move(plates), [](std::vector<core::SavedPlate> plates) {
        // Sized up front and filled slot by slot; if a wrap fails partway, the Ref drops the list
        // with its unfilled slots and null is returned with the error set.
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(plates.size())));
        if (!list) return static_cast<PyObject*>(nullptr);
        for (std::size_t i = 0; i < plates.size(); ++i) {
            PyObject* item = wrap(std::move(plates[i]));
            if (item == nullptr) return static_cast<PyObject*>(nullptr);
            // PyList_SetItem takes over `item`'s reference, so no Ref holds it.
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

constexpr char forget_plate_doc[] =
    "forget_plate(name, plates_directory=None)\n--\n\n"
    "Remove a saved plate. Results already recorded against it carry its members and are\n"
    "unchanged.";

PyObject* forget_plate(PyObject*, const Arguments& a) {
    std::string name;
    core::plate_store::Folder folder;
    core::plate_store::Place place;
    Path kind;
    if (!argument(a, 0, name) || !folder_argument(a, 1, folder, &kind) || !placed(&name, folder, place)) {
        return nullptr;
    }
    // The store answers a path, handed back as text or bytes to match how the folder was given,
    // which is why `kind` was filled above.
    return answer(released([&] { return core::plate_store::forget(name, place); }), path_as(kind));
}

constexpr char plates_folder_doc[] =
    "plates_folder(plates_directory=None)\n--\n\n"
    "Where saved plates live on this machine.";

PyObject* plates_folder(PyObject*, const Arguments& a) {
    core::plate_store::Folder folder;
    Path kind;
    if (!folder_argument(a, 0, folder, &kind)) return nullptr;
    // Unlike the others this asks the store with the interpreter held, without `placed` or
    // `released`; its value or refusal still goes through `answer`.
    return answer(core::plate_store::directory(folder), path_as(kind));
}

// add_functions registers these in this order, so `__all__` lists them in this order too.
PyMethodDef plate_functions[] = {
    function<save_plate_doc, save_plate>(),
    function<saved_plates_doc, saved_plates>(),
    function<forget_plate_doc, forget_plate>(),
    function<plates_folder_doc, plates_folder>(),
    {},
};

}  // namespace
}  // namespace plate_cpp

template <>
const ClassSpec& class_spec<core::SavedPlate>() {
    // Built once, on the first call; a non-null `construct` lets Python instantiate Plate through
    // new_plate.
    static const ClassSpec spec{
        .name = "tavrolin.Plate",
        .doc = plate_cpp::plate_doc,
        .attributes = plate_cpp::plate_attributes,
        .methods = plate_cpp::plate_methods,
        .construct = &construct<plate_cpp::plate_doc, plate_cpp::new_plate>,
        .repr = &text_slot<core::SavedPlate, plate_cpp::plate_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<PlateSaved>() {
    // No `construct`, so create_type marks the type uninstantiable: Python code gets a PlateSaved
    // from save_plate, not by calling the class.
    static const ClassSpec spec{
        .name = "tavrolin.PlateSaved",
        .doc = "One plate written to this machine, and the plate that was there before it.\n"
               "\n"
               "The previous one travels beside the new one rather than being passed over, because saving\n"
               "over a name is the edit that leaves an already-recorded result resting on answers this\n"
               "machine no longer holds, and a caller reads it where they are already looking.",
        .attributes = plate_cpp::plate_saved_attributes,
        .repr = &text_slot<PlateSaved, plate_cpp::plate_saved_text>,
    };
    return spec;
}

template <>
const ClassSpec& class_spec<core::PlateProfileAttribution>() {
    // Also without a constructor, so Python cannot instantiate it directly.
    static const ClassSpec spec{
        .name = "tavrolin.PlateProfile",
        .doc = "The saved plate a result's block was filled from, as the record carries it.\n"
               "\n"
               "Beside the members rather than in place of them. A reader who ignores this entirely still\n"
               "holds every member; what it adds is which plate the answers were typed into and which\n"
               "revision of it ran, so two results taken off one name after somebody edited it differ\n"
               "visibly rather than silently.",
        .attributes = plate_cpp::profile_attributes,
        .repr = &text_slot<core::PlateProfileAttribution, plate_cpp::profile_text>,
    };
    return spec;
}

int register_plate_classes(PyObject* module) {
    // The first failure stops the chain with its error set; otherwise the three types are added in
    // this order.
    if (add_class<core::SavedPlate>(module) < 0 || add_class<PlateSaved>(module) < 0 ||
        add_class<core::PlateProfileAttribution>(module) < 0) {
        return -1;
    }
    return 0;
}

int register_plate_functions(PyObject* module) { return add_functions(module, plate_cpp::plate_functions); }

}  // namespace tavrolin::python
