#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::analysis {

// The one kept copy of a text, for the life of the process. Rule ids,
// operator ids and global names come from a small fixed set, so every run
// after the first finds its texts already kept and copies none. A kept
// result may outlive the run, the request and the registry it came from;
// these texts outlive all of them.
std::string_view interned(std::string_view text);

// A list of rule ids or global names as views of interned texts: copying the
// list copies views, and two equal ids are one text, so looking for an id
// compares addresses first.
class IdList {
public:
    using value_type = std::string_view;
    using const_iterator = std::vector<std::string_view>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    IdList() = default;
    IdList(std::initializer_list<std::string_view> ids);
    IdList(const std::vector<std::string>& ids);  // NOLINT: lists built as owned texts convert
    IdList(std::span<const std::string_view> ids);

    const_iterator begin() const { return ids_.begin(); }
    const_iterator end() const { return ids_.end(); }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    std::string_view operator[](std::size_t i) const { return ids_[i]; }
    std::string_view front() const { return ids_.front(); }
    std::string_view back() const { return ids_.back(); }
    void reserve(std::size_t n) { ids_.reserve(n); }
    void clear() { ids_.clear(); }
    // The same ids as `other`, duplicates included, in room already reserved.
    void assign(const IdList& other) { ids_.assign(other.ids_.begin(), other.ids_.end()); }

    void push_back(std::string_view id) { ids_.push_back(interned(id)); }
    // Appends an id the list does not hold yet.
    void append_once(std::string_view id);
    // Every id of `other` the list does not hold yet, in `other`'s order.
    void append_once(const IdList& other);
    // Inserts a name where byte order puts it, unless the list holds it;
    // the list is kept in byte order.
    void insert_sorted(std::string_view name);
    bool contains(std::string_view id) const;

    std::span<const std::string_view> views() const { return ids_; }
    std::vector<std::string> owned() const { return {ids_.begin(), ids_.end()}; }

    friend bool operator==(const IdList& a, const IdList& b) { return a.ids_ == b.ids_; }
    friend bool operator==(const IdList& a, const std::vector<std::string>& b);

private:
    // Appends an id already interned.
    void append_kept_once(std::string_view kept);
    std::vector<std::string_view> ids_;
};

}  // namespace tavrolin::analysis
