#pragma once

// The memory a run works in, and the lists its values rest on, both kept by
// the thread from one run to the next.
//
// Every memo here rests on one rule: the lists behind a value depend only on
// the inputs in the key it is found under. A memo's key therefore holds every
// input its lists are worked out from, and nothing is found under a key that
// leaves one out. In debug builds every hit is worked out again plainly and
// compared, so the tests check each memo against the plain computation.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/derived.hpp"
#include "analysis/ids.hpp"
#include "analysis/lent_room.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/response.hpp"
#include "analysis/vocabulary.hpp"

namespace tavrolin::analysis {

// Whether two lists hold the same ids in the same order. Every id of a list
// is an interned text, so equal ids are one address.
bool same_ids(const IdList& a, const IdList& b);

// Empties `list` and sets it to `from`, keeping its room: the spine's
// detectors and their operators, and a few more.
void start_from(IdList& list, const IdList& from);

// The lists the run's values rest on, each distinct list held once and
// shared by every value resting on it (most rest on the same few sets of
// rules). A value's lists are worked out in room the run keeps for it; a
// copy is made only of a list not held yet. The lists held outlast the run:
// a list is immutable once shared, and the next run of the same rules rests
// on the same lists, so it shares them and copies none.
class RunLists {
public:
    RunLists() { kept_.reserve(64); }

    // The list held equal to `made`, made from it when none is.
    IdList kept(const IdList& made) { return kept_ref(made); }

    // The same, read where it is held: valid until the next list is kept.
    const IdList& kept_ref(const IdList& made) {
        static const IdList none;
        if (made.empty()) return none;
        for (const IdList& list : kept_) {
            if (same_ids(list, made)) return list;
        }
        IdList copy;
        copy.reserve(made.size());
        copy.assign(made);
        kept_.push_back(std::move(copy));
        return kept_.back();
    }

    // The list held of these ids in this order, when one is: compared
    // with the texts where they lie, without interning them into a list
    // first. Every id of a held list is an interned text, so an id's bytes
    // match it only where they are that text's.
    template <typename Texts, typename TextOf>
    const IdList* held_of(const Texts& texts, TextOf text_of) const {
        for (const IdList& list : kept_) {
            if (list.size() != texts.size()) continue;
            std::size_t i = 0;
            for (const auto& item : texts) {
                if (!equal_kept(list[i], text_of(item))) break;
                ++i;
            }
            if (i == texts.size()) return &list;
        }
        return nullptr;
    }

    // Room for one value's lists.
    IdList ids;
    IdList globals;
    // What all values of one method rest on: the lists behind the landmarks
    // it read, read where they are held (an entry of `behind`, else the room
    // below) rather than shared once more. Set before each method's values
    // are worked out; an entry of `behind` stays put until the run ends.
    const IdList* method_ids = nullptr;
    const IdList* method_globals = nullptr;
    IdList method_ids_made;
    IdList method_globals_made;

    // The lists behind a set of landmark names, worked out once while the
    // placed landmarks stay as they are: the spine's methods read the same few.
    struct Behind {
        std::array<std::string_view, 8> names{};
        std::size_t count = 0;
        std::size_t placed_version = 0;
        IdList ids;
        IdList globals;
    };
    std::array<Behind, 8> behind{};
    std::size_t behind_count = 0;

    // The lists behind one quantity of a method, worked out from the
    // method's lists and the entries and globals recorded behind its key in
    // the order they were recorded, and from nothing else: the same
    // quantity of the same rules rests on the same lists, in this run and
    // the next. The texts are interned, so they outlive the run.
    //
    // The method's globals are not held: they are the globals recorded by
    // the rules that placed the landmarks it read, which are the method's
    // ids, and a rule that places a landmark records the same globals
    // whenever it places one, so no input varies them while the ids stay.
    // Nor is the key: it only picks the records the lists are worked out
    // from, so two keys with the same records behind them rest on the same
    // lists (a method's net impulse and takeoff velocity, on the same
    // integration, differ only in the gravity behind the velocity).
    struct KeyChain {
        IdList method_ids;
        std::array<std::string_view, 8> entries{};
        std::size_t entry_count = 0;
        std::array<std::string_view, 4> globals{};
        std::size_t global_count = 0;
        IdList ids;
        IdList globals_read;
    };
    std::array<KeyChain, 16> chains{};
    std::size_t chain_count = 0;

    // The globals behind the system weight with the gravity added. The
    // globals it was made from are not held: they are those behind the
    // weighing epoch, a spine landmark, and the spine's landmarks carry none,
    // so every run's are the same empty list.
    IdList weighed_under_gravity;
    bool weighed_held = false;

    void drop_chains() {
        for (std::size_t i = 0; i < chain_count; ++i) chains[i] = KeyChain{};
        chain_count = 0;
    }

    // Keeps the lists known behind the spine's landmarks when this run's
    // spine is placed as the last one was (the same rules placing the same
    // landmarks reading the same names): the lists behind a set of names
    // depend on nothing else, so a run of the same rules finds them worked
    // out. Otherwise they are let go and the spine is noted for the next run.
    void settle_spine(const PlacedMap& placed) {
        if (spine_.same(placed)) return;
        drop_from(0);
        spine_.take(placed);
    }

    // Lets go of the lists known for this run's derived landmarks and of the
    // run's method lists, keeping the room. The lists kept stay for the next
    // run, unless so many have piled up (runs of many different rules) that
    // looking through them costs more than copying; the spine's stay with them.
    void forget() {
        if (kept_.size() > KEPT_AT_MOST) {
            kept_.clear();
            drop_from(0);
            spine_.clear();
            drop_chains();
            weighed_under_gravity = IdList{};
            weighed_held = false;
        }
        // The spine's entries come first: the placed landmarks only grow.
        std::size_t spine_entries = 0;
        while (spine_entries < behind_count && behind[spine_entries].placed_version == 0) {
            ++spine_entries;
        }
        drop_from(spine_entries);
        method_ids = nullptr;
        method_globals = nullptr;
        method_ids_made.clear();
        method_globals_made.clear();
    }

private:
    // What decides the lists behind the spine's landmarks: the rules that
    // placed each and the names each read. The spine's landmarks carry no
    // globals (none of their rules records one; gravity enters only with the
    // values on top of them), so no input varies them and they are not held;
    // the names, ordinals and count are the spine's four, as every run places
    // them, compared only as a guard. Nor are the conditioning rules the
    // lists start with: one rule conditions every run (it leaves the signal
    // as it is) and no input reaches its id, so every run's list is the same.
    class SpineShape {
    public:
        bool same(const PlacedMap& placed) const {
            if (!held_ || placed.size() != landmarks_.size()) return false;
            auto at = landmarks_.begin();
            for (const auto& [name, sample] : placed) {
                if (!equal_kept(at->name, name) || at->ordinal != sample.ordinal ||
                    !same_ids(at->placed_by, sample.placed_by) ||
                    !std::equal(at->reads.begin(), at->reads.end(), sample.reads.begin(),
                                sample.reads.end(), equal_kept)) {
                    return false;
                }
                ++at;
            }
            return true;
        }

        void take(const PlacedMap& placed) {
            landmarks_.clear();
            for (const auto& [name, sample] : placed) {
                landmarks_.push_back(
                    Landmark{name, sample.placed_by, sample.reads, sample.ordinal});
            }
            held_ = true;
        }

        void clear() {
            held_ = false;
            landmarks_.clear();
        }

    private:
        struct Landmark {
            std::string name;
            IdList placed_by;
            std::vector<std::string> reads;
            std::size_t ordinal = 0;
        };
        bool held_ = false;
        std::vector<Landmark> landmarks_;
    };

    // Only the lists are let go: the rest of an entry is set when it is made.
    void drop_from(std::size_t first) {
        for (std::size_t i = first; i < behind_count; ++i) {
            behind[i].ids = IdList{};
            behind[i].globals = IdList{};
        }
        behind_count = std::min(behind_count, first);
    }

    static constexpr std::size_t KEPT_AT_MOST = 48;
    std::vector<IdList> kept_;
    SpineShape spine_;
};

// The ids of these methods as a held list, valid until the next list is kept.
const IdList& ids_of(std::span<const BoundMethod> methods, RunLists& lists);

// What every value resting on these landmarks rests on, set as the run's
// method lists: the conditioning rules, then the rules and globals behind
// the landmarks. `placed_version` counts the changes to `placed` after the
// spine placed its landmarks.
void behind_the_names(RunLists& lists, const IdList& conditioning_ids, const PlacedMap& placed,
                      std::size_t placed_version, std::span<const std::string_view> names);

// What one quantity of a method rests on: the method's lists, then the
// entries behind the key, each id once, and the globals behind the key, in
// byte order, each once.
RestsOn chain_behind(RunLists& lists, const DerivedContext& context, std::string_view key);

// The globals behind the system weight with the gravity added, as a held list.
const IdList& under_gravity(RunLists& lists, const IdList& weighed_globals);

// Everything a run works in and empties again: its lists, and the records of
// each method's context (every method reads a few landmarks, and the lists
// it leaves are emptied for the next one). Kept by the thread between runs,
// so a run after the first allocates none of it.
struct RunRoom {
    RunLists lists;
    // The run's landmarks. The spine's four stay from one run to the next,
    // each set again in place, so their nodes and texts are made once.
    PlacedMap placed;
    std::vector<SpineQuantity> defaults;
    ReadRecords records;
    // The quantities one method reports, read before the next method runs.
    std::vector<SlotOutcome::Reported> quantities;
};

// The thread's room for one run, or a room of its own for a run started
// while the thread's is in use.
class BorrowedRoom {
public:
    BorrowedRoom() = default;
    BorrowedRoom(const BorrowedRoom&) = delete;
    BorrowedRoom& operator=(const BorrowedRoom&) = delete;
    ~BorrowedRoom() {
        // What the run's values rest on is theirs alone from here on.
        room().lists.forget();
        room().defaults.clear();
    }

    RunRoom& room() { return lent_.room(); }

private:
    LentRoom<RunRoom> lent_;
};

}  // namespace tavrolin::analysis
