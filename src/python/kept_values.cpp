#include "python/kept_values.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/chain.hpp"
#include "analysis/response.hpp"

namespace tavrolin::python {
namespace kept_values_cpp {
namespace {

// Bound methods laid end to end: every text in one string and every count,
// place and flag in one list of words, read back in the order written. A kept
// result holds its methods this way until a value is read, in a few blocks
// rather than one per name and text.
class FlatWriter {
public:
    void word(std::uint64_t w) { words[w_++] = w; }
    void text(std::string_view t) {
        word(t_);
        word(t.size());
        if (!t.empty()) std::memcpy(texts.get() + t_, t.data(), t.size());
        t_ += t.size();
    }
    void number(double x) { numbers[n_++] = x; }

    // Each list at the length a FlatCounter found, left unfilled: the writer
    // writes every place before anything reads it.
    template <class Counted>
    void size_to(const Counted& counted) {
        texts = std::make_unique_for_overwrite<char[]>(counted.texts);
        words = std::make_unique_for_overwrite<std::uint64_t[]>(counted.words);
        numbers = std::make_unique_for_overwrite<double[]>(counted.numbers);
    }

    std::unique_ptr<char[]> texts;
    std::unique_ptr<std::uint64_t[]> words;
    std::unique_ptr<double[]> numbers;

private:
    std::size_t t_ = 0;
    std::size_t w_ = 0;
    std::size_t n_ = 0;
};

// What a FlatWriter will hold, counted without writing it, so that each of
// its lists is allocated once at the length it ends with.
struct FlatCounter {
    void word(std::uint64_t) { ++words; }
    void text(std::string_view t) {
        words += 2;
        texts += t.size();
    }
    void number(double) { ++numbers; }

    std::size_t texts = 0;
    std::size_t words = 0;
    std::size_t numbers = 0;
};

class FlatReader {
public:
    explicit FlatReader(const FlatWriter& flat) : flat_(flat) {}
    std::uint64_t word() { return flat_.words[w_++]; }
    std::string text() {
        const std::size_t at = word();
        const std::size_t size = word();
        return std::string(flat_.texts.get() + at, size);
    }
    double number() { return flat_.numbers[n_++]; }

private:
    const FlatWriter& flat_;
    std::size_t w_ = 0;
    std::size_t n_ = 0;
};

// Every member of a bound method, in the order the record declares them. Each
// is bound by name here and in read_flat, so a member added to the record
// stops the build at both until it is written and read back.
template <class Writer>
void write_flat(Writer& out, const analysis::BoundMethod& m) {
    const auto& [manual_override, method_id, bound_parameters, unread_parameters, preset,
                 parameter_sources, numeric_values, registry_backed, method_source] = m;
    out.word(manual_override ? 1 : 0);
    out.word(manual_override.value_or(0));
    out.text(method_id);
    out.word(bound_parameters.size());
    for (const auto& [name, text] : bound_parameters) {
        out.text(name);
        out.text(text);
    }
    out.word(unread_parameters.size());
    for (const std::string& name : unread_parameters) out.text(name);
    out.word(preset ? 1 : 0);
    if (preset) {
        out.text(preset->id);
        out.word(preset->superseded_parameters.size());
        for (const auto& [name, value] : preset->superseded_parameters) {
            out.text(name);
            out.number(value);
        }
        out.word(preset->superseded_options.size());
        for (const auto& [name, text] : preset->superseded_options) {
            out.text(name);
            out.text(text);
        }
    }
    out.word(parameter_sources.size());
    for (const auto& [name, source] : parameter_sources) {
        out.text(name);
        out.word(static_cast<std::uint64_t>(source));
    }
    out.word(numeric_values.size());
    for (const auto& [name, value] : numeric_values) {
        out.text(name);
        out.number(value);
    }
    out.word(registry_backed ? 1 : 0);
    out.word(static_cast<std::uint64_t>(method_source));
}

analysis::BoundMethod read_flat(FlatReader& in) {
    analysis::BoundMethod m;
    auto& [manual_override, method_id, bound_parameters, unread_parameters, preset,
           parameter_sources, numeric_values, registry_backed, method_source] = m;
    const bool overridden = in.word() != 0;
    const std::size_t at = in.word();
    if (overridden) manual_override = at;
    method_id = in.text();
    for (std::size_t n = in.word(); n > 0; --n) {
        std::string name = in.text();
        bound_parameters.emplace_back(std::move(name), in.text());
    }
    for (std::size_t n = in.word(); n > 0; --n) unread_parameters.push_back(in.text());
    if (in.word() != 0) {
        core::PresetAttribution attribution;
        attribution.id = in.text();
        for (std::size_t n = in.word(); n > 0; --n) {
            std::string name = in.text();
            attribution.superseded_parameters.emplace(std::move(name), in.number());
        }
        for (std::size_t n = in.word(); n > 0; --n) {
            std::string name = in.text();
            attribution.superseded_options.emplace(std::move(name), in.text());
        }
        preset = std::move(attribution);
    }
    for (std::size_t n = in.word(); n > 0; --n) {
        const std::string name = in.text();
        parameter_sources.insert_or_assign(name, static_cast<core::ParameterSource>(in.word()));
    }
    for (std::size_t n = in.word(); n > 0; --n) {
        const std::string name = in.text();
        numeric_values.insert_or_assign(name, in.number());
    }
    registry_backed = in.word() != 0;
    method_source = static_cast<core::ParameterSource>(in.word());
    return m;
}

}  // namespace
}  // namespace kept_values_cpp

// What the chains of a result's values are made from: the response's bound
// methods and globals, and of each metric that gives a key its value what
// the chain of a metric reads, its rules as places in the bound methods.
struct JumpValues::Pending {
    struct Valued {
        // The quantity table's row for the key, which lives as long as the
        // process; a key the table does not hold is kept as an owned text.
        const analysis::Quantity* row = nullptr;
        std::string own_key;
        double value = 0.0;
        std::optional<analysis::KeptText> computed_by;
        analysis::IdList globals_read;
        // Where the metric's places begin and end in `places`.
        std::uint32_t first_place = 0;
        std::uint32_t end_place = 0;

        std::string_view key() const { return row != nullptr ? row->key.view() : own_key; }
    };
    kept_values_cpp::FlatWriter methods;
    std::size_t method_count = 0;
    std::vector<analysis::BoundGlobal> globals;
    std::vector<Valued> valued;
    // Metric by metric, the first bound method of each contributing id that
    // has one, in the metric's order: an id without one adds nothing to a
    // chain. One list for every metric rather than one each.
    std::vector<std::uint32_t> places;
    core::RegistryStamp stamp;
    bool acquisition_complete = false;
};

namespace kept_values_cpp {
namespace {

// The quantity table's row for a metric key. A key is nearly always a view of
// its row's own text, and a run reports its keys in the same order every
// time, so the row found at the same place last time is tried by address
// first; the table's texts live as long as the process, so the same address
// is the same key.
const analysis::Quantity* quantity_row(std::string_view key, std::size_t place) {
    thread_local std::vector<const analysis::Quantity*> last;
    if (place < last.size()) {
        const analysis::Quantity* row = last[place];
        if (row != nullptr && row->key.data() == key.data() && row->key.size() == key.size()) {
            return row;
        }
    }
    const analysis::Quantity* row = analysis::find_quantity(key);
    if (place >= last.size()) last.resize(place + 1, nullptr);
    last[place] = row;
    return row;
}

}  // namespace
}  // namespace kept_values_cpp

JumpValues::JumpValues(analysis::AnalysisResponse response, core::RegistryStamp stamp,
                       bool acquisition_complete)
    : pending_(std::make_unique<Pending>()) {
    Pending& pending = *pending_;
    const auto& methods = response.bound_methods;
    constexpr std::uint32_t unbound = std::numeric_limits<std::uint32_t>::max();
    // Ids are interned, so one id is nearly always one text: the place found
    // for a text is kept under its address and length, and the characters
    // are compared only for a text not met before.
    struct Known {
        const char* data;
        std::size_t size;
        std::uint32_t place;
    };
    std::vector<Known> known;
    known.reserve(2 * methods.size());
    const auto place_of = [&](std::string_view id) {
        for (const Known& k : known) {
            if (k.data == id.data() && k.size == id.size()) return k.place;
        }
        std::uint32_t place = unbound;
        for (std::size_t i = 0; i < methods.size(); ++i) {
            if (methods[i].method_id != id) continue;
            place = static_cast<std::uint32_t>(i);
            break;
        }
        known.push_back({id.data(), id.size(), place});
        return place;
    };
    std::vector<std::string_view> seen;
    seen.reserve(response.metrics.size());
    pending.valued.reserve(response.metrics.size());
    std::size_t id_count = 0;
    for (const analysis::Metric& metric : response.metrics) {
        id_count += metric.rests_on.contributing_method_ids.size();
    }
    pending.places.reserve(id_count);
    for (analysis::Metric& metric : response.metrics) {
        if (std::find(seen.begin(), seen.end(), metric.key) != seen.end()) continue;
        seen.emplace_back(metric.key);
        if (!metric.value) continue;
        const std::span<const std::string_view> ids = metric.rests_on.contributing_method_ids.views();
        const analysis::Quantity* row = kept_values_cpp::quantity_row(metric.key, pending.valued.size());
        Pending::Valued valued{row, row != nullptr ? std::string() : std::string(metric.key), *metric.value,
                               std::move(metric.computed_by),
                               std::move(metric.rests_on.globals_read)};
        valued.first_place = static_cast<std::uint32_t>(pending.places.size());
        for (const std::string_view id : ids) {
            const std::uint32_t place = place_of(id);
            if (place != unbound) pending.places.push_back(place);
        }
        valued.end_place = static_cast<std::uint32_t>(pending.places.size());
        pending.valued.push_back(std::move(valued));
    }
    kept_values_cpp::FlatCounter size;
    for (const analysis::BoundMethod& method : methods) kept_values_cpp::write_flat(size, method);
    // Each list sized once to what the count found; the writer fills it in place.
    pending.methods.size_to(size);
    for (const analysis::BoundMethod& method : methods) kept_values_cpp::write_flat(pending.methods, method);
    pending.method_count = methods.size();
    pending.globals = std::move(response.bound_globals);
    pending.stamp = std::move(stamp);
    pending.acquisition_complete = acquisition_complete;
}

JumpValues::~JumpValues() = default;

const std::map<std::string, Measured>& JumpValues::values() const {
    if (!pending_) return values_;
    const Pending& pending = *pending_;
    analysis::AnalysisResponse rules;
    kept_values_cpp::FlatReader flat(pending.methods);
    rules.bound_methods.reserve(pending.method_count);
    for (std::size_t i = 0; i < pending.method_count; ++i) {
        rules.bound_methods.push_back(kept_values_cpp::read_flat(flat));
    }
    rules.bound_globals = pending.globals;
    const auto& methods = rules.bound_methods;
    analysis::chain::ChainsBuilder builder{
        rules,
        analysis::chain::CompactChains{pending.stamp, pending.acquisition_complete, {}, {}}};
    std::vector<std::size_t> nodes;
    nodes.reserve(pending.valued.size());
    for (const Pending::Valued& valued : pending.valued) {
        analysis::Metric metric;
        metric.key = valued.key();
        metric.value = valued.value;
        metric.computed_by = valued.computed_by;
        metric.rests_on.globals_read = valued.globals_read;
        for (std::uint32_t p = valued.first_place; p < valued.end_place; ++p) {
            const std::uint32_t i = pending.places[p];
            metric.rests_on.contributing_method_ids.push_back(methods[i].method_id);
        }
        nodes.push_back(analysis::chain::add_chain_of(builder, metric));
    }
    const auto chains = std::make_shared<const analysis::chain::CompactChains>(
        analysis::chain::finished(std::move(builder)));
    std::map<std::string, Measured> values;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Pending::Valued& valued = pending.valued[i];
        const analysis::Quantity* row = valued.row;
        values.emplace(valued.key(), Measured{chains, nodes[i],
                                              row != nullptr ? row->unit : std::string_view(),
                                              valued.value});
    }
    values_ = std::move(values);
    pending_.reset();
    return values_;
}

}  // namespace tavrolin::python
