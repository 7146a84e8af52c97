#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace tavrolin::core {

// Where a value, or the choice of a method, came from.
enum class ParameterSource : std::uint8_t { stated, assumed, measured, recommended, provisional, cited };

// Every source, in order.
std::span<const ParameterSource> parameter_sources();
std::string_view source_name(ParameterSource source);

Json to_json(ParameterSource source);

// How a read error names a JSON value it did not expect ("integer `5`",
// "string \"x\"", "sequence", "map", "null", ...); shared by the readers of
// stored records, which read values as written (parse_as_written).
std::string unexpected_json(const OrderedJson& value);

// A stored batch result reads its sources back: a name, or an object whose
// single key is a name holding null. Anything else is an error text.
std::variant<ParameterSource, std::string> parameter_source_from_json(const OrderedJson& value);

// The error of a record that is given the same field twice.
std::string duplicate_field(std::string_view name);

struct ParameterRecord {
    std::string name;
    double value = 0.0;
    ParameterSource source = ParameterSource::stated;
};

struct ChoiceRecord {
    std::string name;
    std::string choice;
    ParameterSource source = ParameterSource::stated;
};

// The preset a value was computed under, with the preset's values for the
// parameters and options the caller also stated (the caller's value ran).
struct PresetAttribution {
    std::string id;
    std::map<std::string, double> superseded_parameters;
    std::map<std::string, std::string> superseded_options;
};

// "id" always; each superseded map only when it holds something.
Json to_json(const PresetAttribution& preset);
// null where a record has room for an attribution and holds none.
Json to_json(const std::optional<PresetAttribution>& preset);

struct RegistryStamp {
    std::optional<std::string> version;           // pinned by the caller
    std::optional<std::string> declared_version;  // declared by the registry
    std::optional<std::string> digest;            // "content-" and 16 hex digits
};

// A list of shared, immutable records. A copy of the list shares its records
// instead of copying them: the steps of one analysis's provenance form one
// graph, and a step that several chains rest on is held once. Nothing changes
// a record once it is in a list, so a holder cannot tell a shared record from
// a copy.
template <class T>
class SharedList {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        iterator() = default;
        explicit iterator(typename std::vector<std::shared_ptr<const T>>::const_iterator at)
            : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type i) const { return *at_[i]; }
        iterator& operator++() { ++at_; return *this; }
        iterator operator++(int) { return iterator(at_++); }
        iterator& operator--() { --at_; return *this; }
        iterator operator--(int) { return iterator(at_--); }
        iterator& operator+=(difference_type i) { at_ += i; return *this; }
        iterator& operator-=(difference_type i) { at_ -= i; return *this; }
        friend iterator operator+(iterator it, difference_type i) { return it += i; }
        friend iterator operator+(difference_type i, iterator it) { return it += i; }
        friend iterator operator-(iterator it, difference_type i) { return it -= i; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return a.at_ - b.at_;
        }
        friend auto operator<=>(const iterator& a, const iterator& b) = default;
        friend bool operator==(const iterator& a, const iterator& b) = default;

    private:
        typename std::vector<std::shared_ptr<const T>>::const_iterator at_{};
    };
    using const_iterator = iterator;
    using value_type = T;

    SharedList() = default;
    // Implicit, so that a vector of records stands wherever a list is asked for.
    SharedList(std::vector<T> values) {
        items_.reserve(values.size());
        for (T& value : values) items_.push_back(std::make_shared<const T>(std::move(value)));
    }
    SharedList(std::initializer_list<T> values) {
        items_.reserve(values.size());
        for (const T& value : values) items_.push_back(std::make_shared<const T>(value));
    }

    void push_back(T value) { items_.push_back(std::make_shared<const T>(std::move(value))); }
    void push_back(std::shared_ptr<const T> shared) { items_.push_back(std::move(shared)); }
    void reserve(std::size_t count) { items_.reserve(count); }
    void shrink_to_fit() { items_.shrink_to_fit(); }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& operator[](std::size_t i) const { return *items_[i]; }
    const T& front() const { return *items_.front(); }
    const T& back() const { return *items_.back(); }
    iterator begin() const { return iterator(items_.begin()); }
    iterator end() const { return iterator(items_.end()); }
    // The record itself, for a holder that keeps it beyond this list.
    const std::shared_ptr<const T>& shared(std::size_t i) const { return items_[i]; }
    // Copies of the records, for a reader that takes a plain list.
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

private:
    std::vector<std::shared_ptr<const T>> items_;
};

// What produced one value.
struct Provenance {
    std::optional<std::size_t> manual_override;
    std::string method_id;
    std::vector<ParameterRecord> bound_parameters;
    std::vector<ChoiceRecord> enumerated_choices;
    SharedList<Provenance> upstream;  // the steps this one rests on
    std::vector<std::string> unread_parameters;
    std::optional<std::string> registry_version;
    std::optional<std::string> registry_digest;
    std::optional<PresetAttribution> preset;
    std::optional<std::string> registry_declared_version;
    bool acquisition_complete = false;
    bool registry_backed = false;
    ParameterSource method_source = ParameterSource::stated;
};

// The (name, value) pairs of the bound parameters in stored order.
std::vector<std::pair<std::string, double>> bound_parameter_pairs(const Provenance& provenance);

// One step with the chains of the values it read.
struct ProvenanceChain {
    Provenance step;
    std::vector<std::pair<std::string, std::string>> choices;  // as step.enumerated_choices
    SharedList<ProvenanceChain> depends_on;

    // Appends this chain, then every dependency's tree in order: depth-first
    // pre-order, a chain found under two parents listed twice.
    void collect_into(std::vector<std::reference_wrapper<const ProvenanceChain>>& steps) const;
    // The first step in that order whose method id is exactly `method_id`,
    // borrowed from this chain; null when none matches.
    const Provenance* step_of(std::string_view method_id) const;
};

}  // namespace tavrolin::core
