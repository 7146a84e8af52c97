#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/column/parts.hpp"
#include "python/ref.hpp"

namespace tavrolin::python::column {

namespace judgement_cpp {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// Whether a column holds decimals, as they are or as a dictionary's values.
bool decimals(const Column& column) {
    const std::string t = lowered(column.text);
    return t.starts_with("decimal") || (column.encoded && t.starts_with("dictionary<values=decimal"));
}

// Whether an element type (lowered) is of texts or bytes, as each library
// spells them: pandas' str and string (Python's or Arrow's), Arrow's, Polars'.
bool texts(const std::string& t) {
    static constexpr std::string_view TEXTS[] = {
        "str", "string", "utf8", "large_string", "large_utf8", "string_view",
        "binary", "large_binary", "binary_view", "bytes"};
    const std::string_view bare = std::string_view(t).substr(
        0, t.ends_with("[pyarrow]") ? t.size() - std::string_view("[pyarrow]").size() : t.size());
    return std::find(std::begin(TEXTS), std::end(TEXTS), bare) != std::end(TEXTS) ||
           t.starts_with("string[");
}

// Whether `object` offers `name`; false with what it raised left set.
bool has(PyObject* object, const char* name) { return static_cast<bool>(probe(object, name)); }

// The calls that turn this very object into float64 samples with NaN where
// it marks one missing, decoded or cast first and filled after, as its own
// library spells them; nullopt where the object has no method to name.
std::optional<std::string> conversion(PyObject* object, const Column& column) {
    const bool cast = !column.float64;
    const bool fill = column.missing > 0;
    // A decimal is a trace only as the nearest double to each of its values.
    // Arrow's cast to float64 misses it by a unit in the last place for many
    // (738.55 becomes 738.5500000000001); its text read as a double is exact.
    // No other library's conversion of decimals is known to keep them all.
    if (decimals(column)) {
        if (std::string_view(column.word) != "type") return std::nullopt;
        return std::string(".cast('string').cast('float64')") +
               (fill ? ".fill_null(float('nan'))" : "");
    }
    if (column.masked) {
        return std::string(cast ? ".astype('float64')" : "") +
               (fill ? ".filled(float('nan'))" : "");
    }
    // Arrow's cast decodes a dictionary into its values' type and widens in one call.
    if (std::string_view(column.word) == "type") {
        return std::string(cast ? ".cast('float64')" : "") +
               (fill ? ".fill_null(float('nan'))" : "");
    }
    if (from_module(object, "polars")) {
        return std::string(cast ? ".cast(pl.Float64)" : "") +
               (fill ? ".fill_null(float('nan'))" : "");
    }
    if (from_module(object, "torch") && has(object, "double")) return std::string(".double()");
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    // pandas' to_numpy widens, decodes and fills in one call; its astype
    // takes no column holding pd.NA.
    if (fill && has(object, "to_numpy")) {
        return std::string(".to_numpy('float64', na_value=float('nan'))");
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    std::string out;
    if (cast) {
        if (has(object, "astype")) {
            out = ".astype('float64')";
        } else if (PyErr_Occurred() == nullptr && has(object, "cast")) {
            out = ".cast('float64')";
        } else {
            return std::nullopt;
        }
    }
    if (fill) {
        if (!has(object, "fill_null")) return std::nullopt;
        out += ".fill_null(float('nan'))";
    }
    return out;
}

// Why a conversion is advised rather than made: what it changes becomes the
// caller's recorded choice.
std::string recorded(const Column& column) {
    const bool cast = !column.float64;
    const bool fill = column.missing > 0;
    const char* change = column.encoded ? "decoding" : "widening";
    return cast && fill ? std::string(" so the ") + change + " and the filling are recorded as your choice"
           : cast       ? std::string(" so the ") + change + " is recorded as your choice"
                        : std::string(" so the filling is recorded as your choice");
}

std::string missing_text(const Column& column) {
    const std::size_t n = column.missing;
    if (column.masked) return std::to_string(n) + (n == 1 ? " masked sample" : " masked samples");
    return std::to_string(n) + (n == 1 ? " null" : " nulls");
}

}  // namespace
}  // namespace judgement_cpp

bool float64_spelling(std::string_view text) {
    // numpy's in any byte order, pandas' nullable Float64 and its Arrow-backed
    // double[pyarrow], Polars' Float64, Arrow's double, torch's float64.
    static constexpr std::string_view SPELLINGS[] = {
        "float64", "f8", "<f8", ">f8", "=f8", "Float64", "double", "double[pyarrow]",
        "float64[pyarrow]", "torch.float64", "torch.double"};
    return std::find(std::begin(SPELLINGS), std::end(SPELLINGS), text) != std::end(SPELLINGS);
}

std::optional<std::string_view> not_forces(const Column& column) {
    if (column.encoded) return std::nullopt;
    const std::string t = judgement_cpp::lowered(column.text);
    const auto starts = [&](std::string_view head) { return t.starts_with(head); };
    if (column.kind == "M" || column.kind == "m" || starts("date") || starts("time") ||
        starts("duration") || starts("period") || starts("month_day_nano_interval")) {
        return "dates or times";
    }
    if (t == "category" || starts("categorical") || starts("enum") || starts("dictionary<")) {
        return "categories";
    }
    if (starts("interval")) return "intervals";
    if (starts("list") || starts("large_list") || starts("fixed_size_list") || starts("array(")) {
        return "lists";
    }
    if (column.fields || starts("struct")) return "structs";
    return std::nullopt;
}

bool numeric(const Column& column) {
    if (column.encoded) return true;
    if (column.kind.size() == 1) {
        return std::string_view("biuf").find(column.kind[0]) != std::string_view::npos;
    }
    std::string t = judgement_cpp::lowered(column.text);
    if (t.starts_with("torch.")) {
        t.erase(0, 6);
        return t.starts_with("float") || t.starts_with("bfloat") || t.starts_with("int") ||
               t.starts_with("uint") || t == "bool" || t == "double" || t == "half";
    }
    static constexpr std::string_view NUMBERS[] = {
        "int8",   "int16",   "int32",     "int64",   "int128", "uint8",    "uint16",
        "uint32", "uint64",  "uint128",   "float",   "double", "halffloat", "float16",
        "float32", "float64", "bfloat16", "bool",    "boolean", "null"};
    return std::find(std::begin(NUMBERS), std::end(NUMBERS), t) != std::end(NUMBERS) ||
           t.starts_with("decimal");
}

bool known(const Column& column) {
    if (column.float64 || !column.kind.empty() || numeric(column) || not_forces(column)) return true;
    // Texts, bytes, objects and complex numbers: known, and no forces as they are.
    const std::string t = judgement_cpp::lowered(column.text);
    return t == "object" || judgement_cpp::texts(t) || t.starts_with("complex") ||
           t.starts_with("torch.complex");
}

bool may_pass_any_float(const Column& column) {
    if (column.wide) return true;
    // pandas' texts say kind "O" as its objects do, and no text converts to
    // a number past any float. (A category is told before its items could
    // be looked over: as no forces, or, of numbers, with its kind cleared.)
    const std::string t = judgement_cpp::lowered(column.text);
    if (judgement_cpp::texts(t)) return false;
    return column.kind == "O" || t == "object";
}

std::string dimensions_text(const std::string& subject, int dimensions) {
    return subject + " has " + std::to_string(dimensions) +
           " dimensions and a trace is one dimensional";
}

std::string dimensions_text(PyObject* object, const std::string& subject, const Column& column) {
    const int dimensions = column.dimensions.value_or(1);
    std::string out = dimensions_text(subject, dimensions);
    if (object == nullptr || dimensions != 2) return out;
    // One column of numbers of a numpy grid is a trace once flattened and
    // made float64: the one step that does both, followed as written, ends
    // in a trial. Only where what it holds may be read, since advice that
    // cannot end in a trial is no advice.
    Probe shape = probe(object, "shape");
    PyObject* columns = shape && PyTuple_Check(shape.value.get()) && PyTuple_Size(shape.value.get()) == 2
                            ? PyTuple_GetItem(shape.value.get(), 1)
                            : nullptr;
    // What `shape` raised stays set, for the read to pass on.
    if (columns == nullptr || !PyLong_Check(columns)) return out;
    int overflow = 0;
    if (PyLong_AsLongLongAndOverflow(columns, &overflow) != 1 || overflow != 0) return out;
    if (!from_module(object, "numpy") || !judgement_cpp::has(object, "ravel")) return out;
    Probe dtype = probe(object, "dtype");
    const auto kind = dtype ? attribute_text(dtype.value.get(), "kind") : std::nullopt;
    if (!kind || kind->size() != 1 || std::string_view("biuf").find((*kind)[0]) == std::string_view::npos) {
        return out;
    }
    if (column.float64 && column.missing == 0) return out + ". It holds one column: flatten it with .ravel()";
    // The column flattened is what the conversion is asked of.
    Column flat = column;
    flat.dimensions = 1;
    const auto how = judgement_cpp::conversion(object, flat);
    if (!how) return out;
    return out + ". It holds one column: flatten and convert it with .ravel()" + *how +
           judgement_cpp::recorded(column);
}

std::string sequence_text(const std::string& subject) {
    return subject + " must be a float64 buffer such as a numpy array, or a sequence of floats";
}

std::string too_large_text(const std::string& subject, const Column& column) {
    return subject + " has " + column.word + " " + column.text +
           ", which is too large for a 64-bit float";
}

std::string refusal_text(PyObject* object, const std::string& subject, const Column& column) {
    if (const auto holds = not_forces(column)) {
        return subject + " has " + column.word + " " + column.text + ": it holds " +
               std::string(*holds) + ", not forces, and tavrolin reads forces as float64";
    }
    const bool cast = !column.float64;
    const bool fill = column.missing > 0;
    std::string out = subject + " has " + column.word + " " + column.text;
    if (fill) out += " with " + judgement_cpp::missing_text(column) + ",";
    out += " and tavrolin reads float64";
    if (fill) out += ", where a sample without a number is NaN";
    const std::string recorded = judgement_cpp::recorded(column);
    // An object only lending its array form has no method of its own to name,
    // and a call is advised only where it keeps the source's numbers.
    const auto how = object != nullptr && numeric(column) ? judgement_cpp::conversion(object, column)
                                                          : std::nullopt;
    if (how) return out + ". Convert it with " + *how + recorded;
    const char* what = cast && fill ? ". Convert its samples to 64-bit floats and replace each "
                                      "missing one with float('nan')"
                       : cast       ? ". Convert its samples to 64-bit floats"
                                    : ". Replace each missing sample with float('nan')";
    return out + what + recorded;
}

std::optional<std::string> tensor_refusal(PyObject* tensor, const std::string& subject,
                                          const Column& column) {
    std::vector<std::string> states;
    std::string calls;
    bool advisable = numeric(column);
    const auto is_true = [&](PyObject* value) {
        const int truth = value != nullptr ? PyObject_IsTrue(value) : 0;
        return truth == 1;
    };
    Probe grad = probe(tensor, "requires_grad");
    if (grad && !PyCallable_Check(grad.value.get()) && is_true(grad.value.get())) {
        states.emplace_back("requires grad");
        calls += ".detach()";
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    const auto layout = attribute_text(tensor, "layout");
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    if (layout && *layout != "torch.strided") {
        states.push_back("is stored as " + *layout);
        calls += ".to_dense()";
    }
    Probe is_neg = probe(tensor, "is_neg");
    if (is_neg) {
        Ref answer = Ref::steal(PyObject_CallNoArgs(is_neg.value.get()));
        if (is_true(answer.get())) {
            states.emplace_back("is a negated view");
            calls += ".resolve_neg()";
        }
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    Probe device = probe(tensor, "device");
    const auto place = device ? attribute_text(device.value.get(), "type") : std::nullopt;
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    if (place && *place != "cpu") {
        states.push_back("is on the " + *place + " device");
        calls += ".cpu()";
        // A tensor on the meta device has no samples.
        advisable = advisable && *place != "meta";
    }
    if (states.empty()) return std::nullopt;
    const bool widened = !column.float64;
    if (widened) calls += ".double()";
    std::string listed;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (i > 0) listed += i + 1 == states.size() ? " and " : ", ";
        listed += states[i];
    }
    std::string out = subject + " is a tensor of dtype " + column.text + " that " + listed +
                      ", and tavrolin reads float64 samples held in the CPU's memory";
    if (!advisable) return out;
    out += ". Convert it with " + calls;
    if (widened) out += " so the widening is recorded as your choice";
    return out;
}

}  // namespace tavrolin::python::column
