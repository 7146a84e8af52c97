/*
 * Memoizes provenance lists, meaning the rule ids and global names a value rests on, inside a
 * caller-owned RunLists. Repeated runs and repeated keys then reuse kept lists instead of
 * rebuilding them. behind_the_names must run before chain_behind: it points lists.method_ids and
 * lists.method_globals at the lists behind the current landmarks, and chain_behind extends those
 * per key. lists.ids and lists.globals are scratch buffers that every miss overwrites, with
 * results stored through lists.kept. When core::RECHECK_MEMO_HITS is set, every hit is rebuilt
 * plainly and compared by text.
 */
#include "analysis/run_memory.hpp"

#include <algorithm>
#include <string>

#include "analysis/request.hpp"
#include "core/assert.hpp"

namespace tavrolin::analysis {
namespace run_memory_cpp {
namespace {

// Whether two lists hold the same texts in the same order, read byte by byte:
// a memo's hit is checked against what it stands for, not how it is held.
bool same_texts(const IdList& a, const IdList& b) {
    // Unlike same_ids, which accepts shared storage or matching views, this compares contents
    // only, so a hit is checked independently of how the held list was found.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](std::string_view x, std::string_view y) { return x == y; });
}

// The lists behind these landmarks worked out afresh: the conditioning
// rules, then the rules and globals behind the names.
std::pair<IdList, IdList> plainly_behind(const IdList& conditioning_ids, const PlacedMap& placed,
                                         std::span<const std::string_view> names) {
    // A plain rebuild used only by behind_the_names' recheck: the conditioning ids come first,
    // then record_behind appends the rules and globals behind the names.
    std::pair<IdList, IdList> lists{conditioning_ids, IdList{}};
    record_behind(placed, names, lists.first, lists.second);
    return lists;
}

// The lists behind one quantity, from the method's lists and the records
// behind its key alone.
RestsOn plainly_chained(const IdList& method_ids, const IdList& method_globals,
                        const DerivedContext& context, std::string_view key) {
    // A plain rebuild for chain_behind's recheck: each record entry for key is appended once after
    // the method's ids, and each global for key is inserted in sorted position.
    RestsOn chain{method_ids, method_globals};
    for (const auto& [entry_key, entry] : context.records.entries()) {
        if (entry_key == key) chain.contributing_method_ids.append_once(entry);
    }
    for (const auto& [global_key, global] : context.records.globals()) {
        if (global_key == key) chain.globals_read.insert_sorted(global);
    }
    return chain;
}

}  // namespace
}  // namespace run_memory_cpp

// Shared storage answers true at once; otherwise the lists need equal length and same_view at
// every position.
bool same_ids(const IdList& a, const IdList& b) {
    if (a.shares(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_view(a[i], b[i])) return false;
    }
    return true;
}

// Empties list and refills it from from, reserving room for 16 further ids so that appends after
// it have headroom.
void start_from(IdList& list, const IdList& from) {
    list.clear();
    list.reserve(from.size() + 16);
    list.assign(from);
}

// held_of looks for a held list matching the methods' ids. On a miss, the ids are built in the
// scratch list and kept_ref stores them. The returned reference belongs to lists.
const IdList& ids_of(std::span<const BoundMethod> methods, RunLists& lists) {
    // The same rules bind the same methods run after run.
    if (const IdList* held = lists.held_of(
            methods, [](const BoundMethod& method) -> std::string_view { return method.method_id; })) {
        if constexpr (core::RECHECK_MEMO_HITS) {
            IdList plain;
            for (const BoundMethod& method : methods) plain.push_back(method.method_id);
            TAVROLIN_ASSERT(run_memory_cpp::same_texts(*held, plain),
                            "a held list of method ids differs from the methods it stands for");
        }
        return *held;
    }
    lists.ids.clear();
    lists.ids.reserve(methods.size());
    for (const BoundMethod& method : methods) lists.ids.push_back(method.method_id);
    return lists.kept_ref(lists.ids);
}

void behind_the_names(RunLists& lists, const IdList& conditioning_ids, const PlacedMap& placed,
                      std::size_t placed_version, std::span<const std::string_view> names) {
    // A hit needs the same placed_version and exactly the same names in the same order, compared
    // with equal_kept; the four-iterator std::equal also fails when the counts differ.
    for (std::size_t i = 0; i < lists.behind_count; ++i) {
        const RunLists::Behind& known = lists.behind[i];
        if (known.placed_version == placed_version &&
            std::equal(names.begin(), names.end(), known.names.begin(),
                       known.names.begin() + static_cast<std::ptrdiff_t>(known.count),
                       [](std::string_view a, std::string_view b) { return equal_kept(a, b); })) {
            if constexpr (core::RECHECK_MEMO_HITS) {
                const auto [ids, globals] = run_memory_cpp::plainly_behind(conditioning_ids, placed, names);
                TAVROLIN_ASSERT(run_memory_cpp::same_texts(known.ids, ids) && run_memory_cpp::same_texts(known.globals, globals),
                                "the lists known behind a set of landmarks differ from the "
                                "landmarks' own");
            }
            // Points at the cached entry's lists, which remain owned by lists.
            lists.method_ids = &known.ids;
            lists.method_globals = &known.globals;
            return;
        }
    }
    // On a miss, the scratch lists are rebuilt from the conditioning ids.
    start_from(lists.ids, conditioning_ids);
    lists.globals.clear();
    record_behind(placed, names, lists.ids, lists.globals);
    // If the names exceed a cache entry's fixed capacity, or every slot is used, nothing is
    // cached. The result goes to the single method_ids_made and method_globals_made pair, which
    // the next such miss overwrites.
    if (names.size() > RunLists::Behind{}.names.size() ||
        lists.behind_count == lists.behind.size()) {
        lists.method_ids_made = lists.kept(lists.ids);
        lists.method_globals_made = lists.kept(lists.globals);
        lists.method_ids = &lists.method_ids_made;
        lists.method_globals = &lists.method_globals_made;
    } else {
        // Claims the next free cache slot.
        RunLists::Behind& made = lists.behind[lists.behind_count++];
        if (placed_version == 0) {
            // Kept for the next run of the same spine: its own views of the
            // names, as the method's may not outlive this run.
            std::transform(names.begin(), names.end(), made.names.begin(),
                           [](std::string_view name) { return interned(name); });
        } else {
            std::copy(names.begin(), names.end(), made.names.begin());
        }
        made.count = names.size();
        made.placed_version = placed_version;
        made.ids = lists.kept(lists.ids);
        made.globals = lists.kept(lists.globals);
        lists.method_ids = &made.ids;
        lists.method_globals = &made.globals;
    }
}

RestsOn chain_behind(RunLists& lists, const DerivedContext& context, std::string_view key) {
    const auto of_key = [key](const auto& record) { return equal_kept(record.first, key); };
    const auto& entries = context.records.entries();
    const auto& globals = context.records.globals();
    // A key with no records of its own rests on exactly the method's lists.
    if (std::none_of(entries.begin(), entries.end(), of_key) &&
        std::none_of(globals.begin(), globals.end(), of_key)) {
        return RestsOn{*lists.method_ids, *lists.method_globals};
    }
    // The entries behind a key are kept texts (the context interns them), so
    // an equal entry is the same address.
    const auto same_records = [&](const RunLists::KeyChain& known) {
        // The entries for key must match the held ones in number and order under same_view, and
        // the globals under equal_kept; any extra or missing record makes it a miss.
        std::size_t at = 0;
        for (const auto& [entry_key, entry] : entries) {
            if (!equal_kept(entry_key, key)) continue;
            if (at == known.entry_count || !same_view(known.entries[at], entry)) return false;
            ++at;
        }
        if (at != known.entry_count) return false;
        at = 0;
        for (const auto& [global_key, global] : globals) {
            if (!equal_kept(global_key, key)) continue;
            if (at == known.global_count || !equal_kept(known.globals[at], global)) return false;
            ++at;
        }
        return at == known.global_count;
    };
    for (std::size_t i = 0; i < lists.chain_count; ++i) {
        const RunLists::KeyChain& known = lists.chains[i];
        // A held chain counts only for the same method lists, tested with shares, so method lists
        // rebuilt elsewhere miss even when their text is equal.
        if (known.method_ids.shares(*lists.method_ids) && same_records(known)) {
            if constexpr (core::RECHECK_MEMO_HITS) {
                const RestsOn plain =
                    run_memory_cpp::plainly_chained(*lists.method_ids, *lists.method_globals, context, key);
                TAVROLIN_ASSERT(run_memory_cpp::same_texts(known.ids, plain.contributing_method_ids) &&
                                    run_memory_cpp::same_texts(known.globals_read, plain.globals_read),
                                "the lists known behind " + std::string(key) +
                                    " differ from its method's lists and records");
            }
            return RestsOn{known.ids, known.globals_read};
        }
    }
    // On a miss, copies of the method's lists are extended with this key's records, which are
    // noted in made for the memo.
    start_from(lists.ids, *lists.method_ids);
    start_from(lists.globals, *lists.method_globals);
    RunLists::KeyChain made;
    bool room = true;
    for (const auto& [entry_key, entry] : entries) {
        if (!equal_kept(entry_key, key)) continue;
        lists.ids.append_kept_once(entry);
        if (made.entry_count < made.entries.size()) {
            made.entries[made.entry_count++] = entry;
        } else {
            // A record beyond made's fixed arrays still joins the result, but it keeps the chain
            // from being memoized.
            room = false;
        }
    }
    for (const auto& [global_key, global] : globals) {
        if (!equal_kept(global_key, key)) continue;
        lists.globals.insert_sorted(global);
        if (made.global_count < made.globals.size()) {
            made.globals[made.global_count++] = interned(global);
        } else {
            room = false;
        }
    }
    // kept stores the finished lists; the returned chain and, when memoized, the cache entry both
    // take theirs from it.
    RestsOn chain{lists.kept(lists.ids), lists.kept(lists.globals)};
    if (room) {
        // With every slot used, drop_chains is called before the new chain is stored.
        if (lists.chain_count == lists.chains.size()) lists.drop_chains();
        made.method_ids = *lists.method_ids;
        made.ids = chain.contributing_method_ids;
        made.globals_read = chain.globals_read;
        lists.chains[lists.chain_count++] = std::move(made);
    }
    return chain;
}

// Only the first call reads weighed_globals. It appends GRAVITY_GLOBAL at the end, not in sorted
// position, and holds the result. Later calls return the held list, comparing it with a rebuild
// only under RECHECK_MEMO_HITS.
const IdList& under_gravity(RunLists& lists, const IdList& weighed_globals) {
    if (!lists.weighed_held) {
        start_from(lists.globals, weighed_globals);
        lists.globals.push_back(GRAVITY_GLOBAL);
        lists.weighed_under_gravity = lists.kept(lists.globals);
        lists.weighed_held = true;
    } else if constexpr (core::RECHECK_MEMO_HITS) {
        IdList plain = weighed_globals;
        plain.push_back(GRAVITY_GLOBAL);
        TAVROLIN_ASSERT(run_memory_cpp::same_texts(lists.weighed_under_gravity, plain),
                        "the globals known behind the system mass differ from the weighing's");
    }
    return lists.weighed_under_gravity;
}

}  // namespace tavrolin::analysis
