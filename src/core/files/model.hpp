#pragma once

// A save judged from the facts the kernel reads, and the steps people can
// take to let it through, each applied to those facts as the kernel applies
// it. Nothing here asks the system anything: the facts are read once (see
// refusals.cpp), and then the refusal, every remedy weighed for it and the
// check of the remedy offered are all answered by these functions, which a
// test also holds against the kernel itself, step by step.

#include <algorithm>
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
#include <vector>

#include <sys/types.h>

namespace tavrolin::core::files {

// One entry of an access ACL as the kernel keeps it in
// system.posix_acl_access (after a 4-byte version, each entry a 2-byte tag,
// a 2-byte permission and a 4-byte id, little-endian); decoded only by
// acl_entries.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};
namespace acl_tag {
inline constexpr std::uint16_t owner = 0x01, user = 0x02, group = 0x04, named_group = 0x08, mask = 0x10,
                               other = 0x20;
}
std::vector<AclEntry> acl_entries(const std::string& bytes);
std::string acl_bytes(const std::vector<AclEntry>& entries);

// An ACL as the kernel keeps it, its bytes and its entries decoded once:
// a refused save asks every party about ACLs of hundreds of entries, at
// every step a remedy is weighed with. Made only from its bytes or its
// entries, so the two always agree; equal where the bytes are.
class Acl {
public:
    // What the kernel's permission check reads of an ACL, found by number:
    // the mask, the owning group's entry, the others' (none where the ACL
    // has no such entry), and the named users' and groups' entries in order
    // of their numbers.
    struct Index {
        unsigned mask = 7;
        std::optional<unsigned> owning;
        std::optional<unsigned> other;
        std::vector<std::pair<std::uint32_t, unsigned>> users;
        std::vector<std::pair<std::uint32_t, unsigned>> groups;
    };
    Acl(std::string bytes) : kept_(std::make_shared<const Kept>(std::move(bytes))) {}  // NOLINT: read as it is kept
    static Acl of(const std::vector<AclEntry>& entries) { return Acl(acl_bytes(entries)); }
    const std::string& bytes() const { return kept_->bytes; }
    const std::vector<AclEntry>& entries() const { return kept_->entries; }
    const Index& index() const { return kept_->index; }
    std::size_t hash() const { return kept_->hash; }
    // Whether an entry names `group`.
    bool names_group(std::uint32_t group) const {
        const auto& groups = index().groups;
        const auto at = std::lower_bound(groups.begin(), groups.end(), std::make_pair(group, 0U));
        return at != groups.end() && at->first == group;
    }
    friend bool operator==(const Acl& a, const Acl& b) { return a.kept_ == b.kept_ || a.bytes() == b.bytes(); }
    // The ACL chmod leaves where it adds the mode's `bits`: the owner's
    // entry, the mask (or, without one, the owning group's entry) and the
    // others' entry given their class's bits; this one's where none changes.
    Acl class_bits_added(mode_t bits) const;

private:
    // Shared by every copy of the facts a remedy's weighing makes, none of
    // which changes an ACL in place.
    struct Kept {
        explicit Kept(std::string kept);
        std::string bytes;
        std::vector<AclEntry> entries;
        Index index;
        std::size_t hash;
    };
    explicit Acl(std::shared_ptr<const Kept> kept) : kept_(std::move(kept)) {}
    std::shared_ptr<const Kept> kept_;
};

// What decides who may read, write and search a file or folder.
struct Holding {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::optional<Acl> acl;  // system.posix_acl_access; none: the mode alone
    friend bool operator==(const Holding&, const Holding&) = default;
};

// A user as the kernel would meet one of its processes: its own number and
// its groups.
struct Someone {
    uid_t uid = 0;
    std::vector<gid_t> groups;
    bool in(gid_t group) const { return std::find(groups.begin(), groups.end(), group) != groups.end(); }
    friend bool operator==(const Someone&, const Someone&) = default;
};

// `holding` with `bits` added as chmod adds them: with an ACL, the group's
// bits are its mask's (or, without one, its owning group's entry's).
Holding bits_added(Holding holding, mode_t bits);
// Whether `who` is granted all of `want` (4 read, 2 write, 1 execute or
// search) on a file or folder so held, as the kernel's permission check
// decides it.
bool allowed(const Someone& who, const Holding& holding, unsigned want, bool folder);

// A file or folder as the facts hold it: its name as a sentence shows it
// (the writer's),
// what decides who may use it, its append-only and immutable flags
// (`flags_known` false where they could not be read: no step that needs
// them unset is then taken on it), the default ACL that shares what is made
// in it (system.posix_acl_default, in the form of an access ACL's), and
// which it is.
struct Place {
    std::string path;
    // Its path as the kernel resolves it, each link on the way taken: how
    // anyone but the writer, who may have come through a link of its own
    // (in a home no one else may enter), reaches it. Empty: `path`.
    std::string real;
    Holding holding;
    int flags = 0;
    bool flags_known = true;
    std::optional<Acl> default_acl;
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

// What a save wants of the last folder of its way: to write a file in it,
// to make a folder in it, only to enter it on the way further down, or to
// remove a name from it.
enum class Aim : std::uint8_t { save, make_folder, enter, remove };

// An account the facts name, with the groups the system gives it at login
// (its login group among them). One the system has no entry for runs no
// process a login could start: it takes no step and decides nothing.
struct Person {
    uid_t uid = 0;
    bool exists = false;
    std::vector<gid_t> groups;
    friend bool operator==(const Person&, const Person&) = default;
};

// The accounts the facts name, shared by every copy of the facts a remedy's
// weighing makes (no step changes them) and copied only where changed: a
// lab may name a thousand.
class People {
public:
    People() : all_(std::make_shared<std::vector<Person>>()) {}
    People(std::initializer_list<Person> people) : all_(std::make_shared<std::vector<Person>>(people)) {}
    std::vector<Person>::const_iterator begin() const { return all_->cbegin(); }
    std::vector<Person>::const_iterator end() const { return all_->cend(); }
    std::size_t size() const { return all_->size(); }
    bool empty() const { return all_->empty(); }
    void push_back(Person person) { edit().push_back(std::move(person)); }
    // The accounts to change, made this copy's own first where another
    // copy shares them.
    std::vector<Person>& edit() {
        if (all_.use_count() > 1) all_ = std::make_shared<std::vector<Person>>(*all_);
        return *all_;
    }
    friend bool operator==(const People& a, const People& b) { return a.all_ == b.all_ || *a.all_ == *b.all_; }

private:
    std::shared_ptr<std::vector<Person>> all_;
};

// Groups the facts list, in the order listed, shared by every copy of the
// facts a remedy's weighing makes (no step changes them) and copied only
// where changed, each found by its number in a sorted copy: a lab lists
// one user's own group for each of a thousand accounts, and the weighing
// asks of every group an ACL names whether it is one.
class GroupList {
public:
    GroupList() : kept_(std::make_shared<Kept>()) {}
    GroupList(std::initializer_list<gid_t> groups) : GroupList() {
        for (const gid_t group : groups) push_back(group);
    }
    // Copied, never moved from: a list moved from would hold nothing to read.
    GroupList(const GroupList&) = default;
    GroupList& operator=(const GroupList&) = default;
    const std::vector<gid_t>& list() const { return kept_->list; }
    operator const std::vector<gid_t>&() const { return list(); }  // NOLINT: read as a list wherever one is
    std::vector<gid_t>::const_iterator begin() const { return list().begin(); }
    std::vector<gid_t>::const_iterator end() const { return list().end(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    bool has(gid_t group) const {
        const auto at = std::lower_bound(kept_->sorted.begin(), kept_->sorted.end(), group);
        return at != kept_->sorted.end() && *at == group;
    }
    void push_back(gid_t group) {
        if (kept_.use_count() > 1) kept_ = std::make_shared<Kept>(*kept_);
        kept_->list.push_back(group);
        kept_->sorted.insert(std::upper_bound(kept_->sorted.begin(), kept_->sorted.end(), group), group);
    }
    void clear() { kept_ = std::make_shared<Kept>(); }
    friend bool operator==(const GroupList& a, const GroupList& b) { return a.kept_ == b.kept_ || a.list() == b.list(); }

private:
    struct Kept {
        std::vector<gid_t> list;
        std::vector<gid_t> sorted;
    };
    std::shared_ptr<Kept> kept_;
};

// A program a remedy's command runs, and the Debian package that gives it:
// a machine may lack one its priority leaves out of a stock install (acl's
// setfacl, attr's setfattr), or one removed since.
enum class Program : std::uint8_t { chmod, chgrp, chattr, rm, cp, mv, mktemp, usermod, setfacl, setfattr };
struct ProgramSource {
    Program program;
    std::string_view name;
    std::string_view package;
};
inline constexpr ProgramSource program_sources[] = {
    {Program::chmod, "chmod", "coreutils"}, {Program::chgrp, "chgrp", "coreutils"},
    {Program::chattr, "chattr", "e2fsprogs"}, {Program::rm, "rm", "coreutils"},
    {Program::cp, "cp", "coreutils"},         {Program::mv, "mv", "coreutils"},
    {Program::mktemp, "mktemp", "coreutils"},
    {Program::usermod, "usermod", "passwd"},  {Program::setfacl, "setfacl", "acl"},
    {Program::setfattr, "setfattr", "attr"},
};
// Each program's row is found by its number.
constexpr bool sources_in_order() {
    for (std::size_t k = 0; k < std::size(program_sources); ++k) {
        if (static_cast<std::size_t>(program_sources[k].program) != k) return false;
    }
    return true;
}
static_assert(sources_in_order(), "program_sources holds each Program once, in the enum's order");
constexpr const ProgramSource& source_of(Program program) { return program_sources[static_cast<std::size_t>(program)]; }
// Where a login shell looks for a program (the folders of the PATH a
// login gives): a step is offered with its command only where its actor's
// shell finds the program there, whatever the PATH of the process saving.
inline constexpr std::string_view login_path_folders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                          "/usr/bin",        "/sbin",           "/bin"};
// The program that stands for `program`'s package in an install: the
// first of program_sources to come from it, so that one install of a
// package is one step, whichever of its programs a command runs.
constexpr Program package_of(Program program) {
    for (const ProgramSource& source : program_sources) {
        if (source.package == source_of(program).package) return source.program;
    }
    return program;
}
// The programs of program_sources a machine lacks in those folders.
class ProgramsMissing {
public:
    bool lacks(Program program) const { return (bits_ >> static_cast<unsigned>(program) & 1U) != 0; }
    void add(Program program) { bits_ |= 1U << static_cast<unsigned>(program); }
    // Whether any program of `program`'s package is lacked.
    bool lacks_package(Program program) const {
        return std::any_of(std::begin(program_sources), std::end(program_sources), [&](const ProgramSource& source) {
            return source.package == source_of(program).package && lacks(source.program);
        });
    }
    // Every program of `program`'s package, as its install gives them.
    void installed(Program program) {
        for (const ProgramSource& source : program_sources) {
            if (source.package == source_of(program).package) bits_ &= ~(1U << static_cast<unsigned>(source.program));
        }
    }
    std::uint32_t bits() const { return bits_; }
    bool empty() const { return bits_ == 0; }
    friend bool operator==(const ProgramsMissing&, const ProgramsMissing&) = default;

private:
    std::uint32_t bits_ = 0;
};

// The folders of a save's way, from the root down, as the facts hold them:
// shared, unchanged, by every copy of the facts a remedy's weighing makes,
// each copy keeping apart only the folders changed since (a step changes
// one or two), so that a copy costs what its steps changed, not the way's
// depth: a way may be thousands of folders deep, and the search weighs
// thousands of states.
class Way {
public:
    // Reads the folders in order, each changed one from this copy's own.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Place;
        using difference_type = std::ptrdiff_t;
        using pointer = const Place*;
        using reference = const Place&;
        const_iterator() = default;
        const_iterator(const Way* way, std::size_t at)
            : way_(way), at_(at), next_changed_(way->changed_.lower_bound(at)) {}
        const Place& operator*() const {
            if (next_changed_ != way_->changed_.end() && next_changed_->first == at_) return next_changed_->second;
            return (*way_->shared_)[at_];
        }
        const Place* operator->() const { return &**this; }
        const_iterator& operator++() {
            if (next_changed_ != way_->changed_.end() && next_changed_->first == at_) ++next_changed_;
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        const Way* way_ = nullptr;
        std::size_t at_ = 0;
        std::map<std::size_t, Place>::const_iterator next_changed_;
    };

    Way() : shared_(std::make_shared<std::vector<Place>>()) {}
    Way(std::vector<Place> places) : shared_(std::make_shared<std::vector<Place>>(std::move(places))) {}  // NOLINT: a way is its folders
    Way(std::initializer_list<Place> places) : shared_(std::make_shared<std::vector<Place>>(places)) {}
    // Copied, never moved from: a way moved from would hold no folders to read.
    Way(const Way&) = default;
    Way& operator=(const Way&) = default;

    std::size_t size() const { return shared_->size(); }
    bool empty() const { return shared_->empty(); }
    const Place& operator[](std::size_t at) const {
        if (!changed_.empty()) {
            const auto mine = changed_.find(at);
            if (mine != changed_.end()) return mine->second;
        }
        return (*shared_)[at];
    }
    // The folder to change, made this copy's own first where another copy
    // shares it; a reference to it stays good while this copy lives.
    Place& operator[](std::size_t at) {
        const auto mine = changed_.find(at);
        if (mine != changed_.end()) return mine->second;
        if (shared_.use_count() == 1) return (*shared_)[at];
        return changed_.emplace(at, (*shared_)[at]).first->second;
    }
    const Place& front() const { return (*this)[0]; }
    const Place& back() const { return (*this)[size() - 1]; }
    Place& back() { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    void push_back(Place place) { all().push_back(std::move(place)); }
    // Every folder to change at once, all made this copy's own.
    std::vector<Place>& all() {
        if (shared_.use_count() > 1 || !changed_.empty()) {
            auto mine = std::make_shared<std::vector<Place>>(*shared_);
            for (auto& [at, place] : changed_) (*mine)[at] = std::move(place);
            changed_.clear();
            shared_ = std::move(mine);
        }
        return *shared_;
    }
    // The folders this copy shares with others (some it may hold changed),
    // and those it holds apart, by their index: what a search that keeps
    // one copy's account of the shared folders asks of another.
    const std::vector<Place>& shared() const { return *shared_; }
    const std::map<std::size_t, Place>& changed() const { return changed_; }
    friend bool operator==(const Way& a, const Way& b) {
        if (a.size() != b.size()) return false;
        if (a.shared_ == b.shared_) {
            for (const auto& [at, place] : a.changed_) {
                if (!(place == b[at])) return false;
            }
            for (const auto& [at, place] : b.changed_) {
                if (!(a[at] == place)) return false;
            }
            return true;
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!(a[k] == b[k])) return false;
        }
        return true;
    }

private:
    std::shared_ptr<std::vector<Place>> shared_;
    std::map<std::size_t, Place> changed_;
};

// What decides a save: every folder of its way from the root down, the last
// being the folder it writes in (or, for a folder to be made or entered,
// the one it meets), the file it replaces with its number of names, the
// writer now and as it would log in again, every account the facts name, and
// which groups the system has an entry for (only such a group can be
// joined).
struct Facts {
    Way way;
    Aim aim = Aim::save;
    std::optional<Place> file;
    nlink_t names = 1;
    Someone writer;
    bool writer_listed = false;  // the system has an entry for the writer
    std::vector<gid_t> at_login;
    People people;
    std::vector<gid_t> listed_groups;
    // The first group the system gives its users rather than its own
    // services (GID_MIN): one below it may open far more than a save needs
    // (a service's keys, or every account, as Debian's `users`), and no
    // remedy names it.
    gid_t first_users_group = 1000;
    // The groups the databases make one user's own: the login group of an
    // account bearing the group's name, listing no other member. Known from
    // the names and lists alone, never from a number that happens to be a
    // user's too: a lab made before its first member may share that
    // member's number, and a user's own group may have another.
    GroupList private_groups;
    // What a folder the save makes leaves out of its owner's rights where
    // no default ACL of the folder it is made in decides them: the
    // writer's umask.
    mode_t umask = 022;
    // The programs a remedy's commands run that the machine lacks: a step
    // that runs one is refused until the superuser's install of its package.
    ProgramsMissing programs_missing;

    Place& folder() { return way.back(); }
    const Place& folder() const { return way.back(); }
    friend bool operator==(const Facts&, const Facts&) = default;
};

// The place a step or an obstacle is about: a folder of the way by its
// index from the root, or the file. A way may be as deep as a path can be.
using At = std::uint32_t;
inline constexpr At the_file = 0xFFFFFFFF;
Place& place_at(Facts& facts, At at);
const Place& place_at(const Facts& facts, At at);
// The index of the folder the save writes in (or meets).
inline At last_folder(const Facts& facts) { return static_cast<At>(facts.way.size() - 1); }

// The person `uid` as the facts give it: the writer with its groups now, the
// superuser, an account of the facts, else one the system has no entry for.
Person person_in(const Facts& facts, uid_t uid);
// The facts as `uid` would save: the writer is then that person, with the
// groups it is given at login.
Facts as_saver(const Facts& facts, uid_t uid);
// Whether `who` may search every folder of the way above `at`: what a
// process needs to reach the place by its path.
bool reaches(const Someone& who, const Facts& facts, At at);

// Why a save is refused, in the order its reasons are said and followed:
// what decides whatever else is done first. A test reads the order.
enum class Obstacle : std::uint8_t {
    file_flagged,
    folder_flagged,
    sticky,
    more_names,
    mode_lost,
    group_not_given,
    rights_changed,
    file_closed,
    folder_closed,
    made_closed,
    way_closed,
};
inline constexpr Obstacle obstacle_order[] = {
    Obstacle::file_flagged,   Obstacle::folder_flagged, Obstacle::sticky,
    Obstacle::more_names,     Obstacle::mode_lost,      Obstacle::group_not_given,
    Obstacle::rights_changed, Obstacle::file_closed,    Obstacle::folder_closed,
    Obstacle::made_closed,    Obstacle::way_closed,
};
// An obstacle met, and the place it is about.
struct Met {
    Obstacle obstacle = Obstacle::file_closed;
    At at = the_file;
    friend bool operator==(const Met&, const Met&) = default;
};
std::vector<Met> judged(const Facts& facts);
// judged(as_saver(facts, saver)), without the facts' copy: the search asks
// it of every state another's save leaves.
std::vector<Met> judged_as(const Facts& facts, uid_t saver);
// The owner's rights (4, 2, 1) of a folder made in a folder of the default
// ACL `inherited` (its owner's entry) or, without one, under `umask`.
unsigned made_owner_bits(const std::optional<Acl>& inherited, mode_t umask);
// The same for a folder the save makes in the last folder of the way.
inline unsigned made_owner_bits(const Facts& facts) {
    return made_owner_bits(facts.folder().default_acl, facts.umask);
}

// One step of a remedy, and who takes it.
struct Step {
    enum class Kind : std::uint8_t {
        join,          // the writer added to `group` by the superuser, then logging in again
        log_in_again,  // the writer takes the groups the system gives it at login
        add_bits,      // chmod adding `bits` (the owner's or the group's, or g+s)
        add_entry,     // setfacl -m giving `user` (or, `for_group`, `group`) `bits` (4, 2, 1)
        change_group,  // chgrp `group`
        clear_flags,   // chattr -i / -a
        remove,        // `actor` removes the file
        copy_apart,    // `actor` makes the file a file of its own (cp -a, then mv over it)
        save_instead,  // `actor` makes the save
        install,       // the superuser installs the package of `program` (apt-get install)
    };
    Kind kind = Kind::add_bits;
    uid_t actor = 0;
    At at = the_file;
    mode_t bits = 0;
    gid_t group = 0;
    uid_t user = 0;
    bool for_group = false;
    // An install's package, by the program that stands for it (package_of).
    Program program = Program::chmod;
    friend bool operator==(const Step&, const Step&) = default;
};
// The programs a step's command runs, in the order it runs them: a step
// whose program the machine lacks is refused, as a shell refuses it ("not
// found"), until an install gives it. An install runs apt-get, which it
// never lacks: a machine without it installs nothing.
std::span<const Program> programs_of(Step::Kind kind);

// Who the kernel lets take a step.
enum class Taker : std::uint8_t {
    superuser,        // CAP_LINUX_IMMUTABLE, or the databases: the superuser alone
    writer,           // the writer itself
    owner,            // the owner of its subject, or the superuser
    owner_in_group,   // the owner, being in the group it gives, or the superuser
    entry_writer,     // one who may write and search the folder (and, sticky, owns the file or the folder)
    saver,            // one whose own save the judgement lets through
};
// What the kernel does besides a step's aim.
enum Besides : std::uint8_t {
    nothing_besides = 0,
    // A change of mode or ACL by one neither the superuser nor in the
    // subject's group drops its set-group-ID bit (files and folders alike).
    drops_set_group_id = 1,
    // A change of a file's group drops its set-user-ID bit, and its
    // set-group-ID bit where the group may execute it or the actor is
    // neither in its group nor the superuser; a folder keeps both.
    drops_set_ids_of_a_file = 2,
    // An ACL's mask is made the union of the group class's entries, and the
    // mode's group bits are the mask.
    recomputes_the_mask = 4,
    // The writer's groups become those the system gives it at login, which
    // may hold fewer than it has now.
    takes_the_login_groups = 8,
};
// Each kind of step as the kernel treats it: who may take it, whether its
// actor must reach its subject through every folder above, whether a flag
// on its subject (or, for an entry's change, on its folder) refuses it, and
// what it does besides its aim. taken() follows it; a test takes each for
// real against the kernel.
struct StepRule {
    Step::Kind kind;
    std::string_view name;
    Taker who;
    bool through_the_way;
    bool refused_by_flags;
    unsigned besides;
};
inline constexpr StepRule step_rules[] = {
    {Step::Kind::join, "join", Taker::superuser, false, false, takes_the_login_groups},
    {Step::Kind::log_in_again, "log in again", Taker::writer, false, false, takes_the_login_groups},
    {Step::Kind::add_bits, "chmod", Taker::owner, true, true, drops_set_group_id},
    {Step::Kind::add_entry, "setfacl", Taker::owner, true, true, drops_set_group_id | recomputes_the_mask},
    {Step::Kind::change_group, "chgrp", Taker::owner_in_group, true, true, drops_set_ids_of_a_file},
    {Step::Kind::clear_flags, "chattr", Taker::superuser, true, false, nothing_besides},
    {Step::Kind::remove, "rm", Taker::entry_writer, true, true, nothing_besides},
    {Step::Kind::copy_apart, "cp -a and mv", Taker::entry_writer, true, true, nothing_besides},
    {Step::Kind::save_instead, "save", Taker::saver, true, false, nothing_besides},
    {Step::Kind::install, "apt-get install", Taker::superuser, false, false, nothing_besides},
};
const StepRule& rule_of(Step::Kind kind);
// Whether a step's command acts on whatever the entry at its place leads
// to, a symbolic link put there followed: GNU chmod has no way not to, and
// setfacl -P only looks at the entry before it writes through its path
// again. chgrp -h, chattr (which opens with O_NOFOLLOW), setfattr -h, rm
// and the copy's mv act on the entry itself.
constexpr bool follows_a_link(Step::Kind kind) { return kind == Step::Kind::add_bits || kind == Step::Kind::add_entry; }
// Whether a step's command names its place by a path, which the kernel
// walks from the root as the command runs: every kind a shell runs on a
// place. A login, a join and an install name none; a save by another is no
// command pasted but the module's own save, which meets its way as every
// save of that user's does, judging a link on it as staging judges one.
constexpr bool names_its_place(Step::Kind kind) {
    switch (kind) {
    case Step::Kind::add_bits:
    case Step::Kind::add_entry:
    case Step::Kind::change_group:
    case Step::Kind::clear_flags:
    case Step::Kind::remove:
    case Step::Kind::copy_apart:
        return true;
    case Step::Kind::join:
    case Step::Kind::log_in_again:
    case Step::Kind::save_instead:
    case Step::Kind::install:
        return false;
    }
    return false;
}
// Whether `who` may put an entry of its own in place of the one at `at` (a
// folder of the way below the root, or the file): neither the entry nor
// its folder is append-only or immutable, `who` reaches that folder and
// may write and search there, and, where it is sticky, owns the entry or
// the folder, or is the superuser.
bool may_replace(const Someone& who, const Facts& facts, At at);
// Whether `who` may replace (as may_replace() has it) any folder of the way
// below the root down to the one that holds the place at `at`, or,
// `and_the_place`, the place's own entry too: whoever may puts a link, or
// a folder of its own, where a command naming the place by its path goes
// through. One walk down the way, however deep.
bool may_replace_on_the_way(const Someone& who, const Facts& facts, At at, bool and_the_place);

// `step` applied to `facts` as the kernel applies it; false where the kernel
// refuses it to its actor (a save asked of another is judged by checked).
bool taken(Facts& facts, const Step& step);
// Whether `step`, taken from `before` to `after`, changed what it aims at as
// its words say: the group joined is the writer's, the bits added are
// there, the entry set holds those bits, the group given is the place's,
// the flags are gone, the file is removed or has one name, keeping all it
// had. A chmod g+s the kernel undoes (its actor outside the group) misses.
bool did_what_it_says(const Step& step, const Facts& before, const Facts& after);

// Whether a remedy may name `group` at the place `at`: to join it for that
// place, to give it the place (or, for a folder, what is made there later),
// or to open the place to it by the group's bits. Only a group the folder
// it acts in shares already (its group, or one its access or default ACL
// names: for the file, its folder; for a folder, itself or the folder it
// stands in), never the superuser's, none below the first users' group (a
// service's, or one that holds every account), never one user's own.
bool may_name(const Facts& facts, gid_t group, At at);
// The group `step` names, as `before` finds it: the group joined or given,
// the group an entry names, and, for bits of the group class or the
// set-group-ID bit, the place's own group.
std::optional<gid_t> group_named_by(const Step& step, const Facts& before);
// Whether `group` is one user's own, as the databases make it.
bool private_group(const Facts& facts, gid_t group);

// Every party the facts name, as the kernel would meet one of its
// processes: the writer, each account the facts name, for each group the
// facts or `steps` name (but one user's own) a member of it alone (one
// with it as login group and no other), and a user of none of them (the
// others). Not the superuser. Accounts the kernel cannot tell apart here
// (named by no place, in the same of the groups named) stand as one.
std::vector<Someone> parties(const Facts& facts, const std::vector<Step>& steps);

// A remedy followed, as the model predicts it or as the kernel bore it out:
// the facts before each step and after the last (fewer where a step was
// refused), what each party may do at each of those moments (the first
// party is the writer, as each moment's facts have it), and, where the save
// was tried, whether it went through and what each party may do after it.
// Each entry of an Access is the bits granted (4 read, 2 write, 1 search);
// a place's write is what a save does there, which the append-only and
// immutable flags refuse as the kernel refuses them (EPERM), to everyone:
// a file opened for writing without O_APPEND, a folder's entries renamed
// and removed.
using Access = std::vector<std::vector<unsigned>>;
// An entry of a folder a step's command names, as the kernel holds it: its
// path (by the kernel's path of its folder), inode, a digest of its content
// (of a link, of the path it holds), owner, group, mode, ACL and flags.
struct Beside {
    std::string path;
    std::uint64_t inode = 0;
    std::string digest;
    Holding holding;
    int flags = 0;
    friend bool operator==(const Beside&, const Beside&) = default;
};
struct Trace {
    std::vector<Someone> parties;
    std::vector<Step> steps;
    std::vector<Facts> moments;
    std::vector<Access> access;
    uid_t saver = 0;
    std::optional<bool> saved;
    std::optional<Access> after_save;
    // Every entry of each folder a step's command names, before the first
    // step and after the last: what a command may touch beside the places it
    // names. The model's traces have none (it knows only the way and the
    // file, and no step of its touches anything else).
    std::vector<Beside> beside_before, beside_after;
};
// What each party of `parties` may do at `facts`: a row per party, the
// first as `facts` has the writer, of an entry per folder of the way, then
// the file's where there is one. A folder the party cannot reach through
// every folder above grants it nothing, whatever its own bits say.
Access access_of(const std::vector<Someone>& parties, const Facts& facts);
// One entry of access_of() before the way above is weighed: what `who` may
// do at `place` (a folder of the way, or the file) by the place alone.
unsigned place_access(const Someone& who, const Place& place, bool folder);
// Whether every party is given the same place_access() at `a` as at `b`:
// whatever place_access() reads of a place, compared.
bool same_access(const Place& a, const Place& b);
// `row`, a party's place_access() at each folder of the way (`folders` of
// them) then at the file, as access_of() gives it: nothing past a folder
// the party may not search.
std::vector<unsigned> reached_row(std::vector<unsigned> row, std::size_t folders);
// What `who` may do at `place` by its own bits and flags alone, as the
// promise compares a party's own before and after (the read, write and
// search each asked), whatever the folders above it say.
unsigned own_access(const Someone& who, const Place& place, bool folder);
// What a remedy's steps are asked to do for a member: let its save through,
// or (for a member another's steps reach, whose own refusal they do not
// answer) only take nobody's read or write away.
enum class Wanted : std::uint8_t { through, unharmed };
// The trace the model predicts for `steps` taken from `facts`; the save
// tried where `wanted` asks it through.
Trace predicted(const Facts& facts, const std::vector<Step>& steps, Wanted wanted);

// Why a remedy is not offered: a step its actor cannot take as the kernel
// has it, or one that misses what it aims at; a group named that the
// place does not share; a save still refused once every step is taken;
// someone's read, write or search lost, or gained by one neither the writer
// nor a member of a group a step opens the place (or a folder above it) to,
// nor, where a flag is cleared, one the place's owner gave its write by
// name (never every account, nor the system's groups);
// a set-user-ID or set-group-ID bit dropped anywhere on the way; an entry
// beside a place that no step names written, replaced, made or removed; a
// command taken where someone other than its actor may put a link in the
// stead of a folder on the way to its place, or, for one that follows a
// link at its place, at the place itself (names_its_place(),
// follows_a_link(), may_replace_on_the_way()).
enum class Unsound : std::uint8_t {
    none,
    actor_cannot,
    step_missed,
    group_not_shared,
    still_refused,
    access_changed,
    set_id_dropped,
    beside_changed,
    link_followed,
};
// The promise a remedy keeps, clause by clause, as one predicate over a
// trace: the model's (checked) and the kernel's (the conformance test) are
// judged by the same function. A test leaves one clause out to see that
// the conformance test catches the remedies a promise without it lets by.
enum class Clause : std::uint8_t {
    each_step_does_what_it_says,
    groups_shared,
    let_through,
    nobody_loses,
    gains_only_opened,
    set_ids_kept,
    the_save_changes_nothing,
    nothing_else_changes,
    commands_closed,
};
struct Promise {
    std::uint32_t clauses = 0xFFFFFFFFu;
    constexpr bool holds(Clause c) const { return (clauses >> static_cast<unsigned>(c) & 1U) != 0; }
    constexpr Promise without(Clause c) const { return {clauses & ~(1U << static_cast<unsigned>(c))}; }
};
Unsound broken(const Trace& trace, Wanted wanted, Promise promise = {});
// The same, each party's own_access() at place `k` of the trace's first
// moment (or, `last`, its last) given by `own(p, last, k)`: the party
// numbered `p`, as that moment has the writer where `p` is 0.
using OwnAccess = std::function<unsigned(std::size_t p, bool last, std::size_t k)>;
Unsound broken(const Trace& trace, Wanted wanted, Promise promise, const OwnAccess& own);
// The same, the rows of the access compared for party `p` given by
// `rows_of(p)` (none past the last: the parties are compared in order, each
// party's rows used before the next party's are asked), the trace's own
// access unread: its first moment's, its last's, and after the save.
struct PartyRows {
    const std::vector<unsigned>* was = nullptr;
    const std::vector<unsigned>* is = nullptr;
    const std::vector<unsigned>* saved = nullptr;  // none where the save was not tried or not let through
    // Known already: the party's row, and its own_access() at every place,
    // are the same at the last moment as at the first (nothing to compare).
    bool alike = false;
};
using RowsOf = std::function<PartyRows(std::size_t p)>;
Unsound broken(const Trace& trace, Wanted wanted, Promise promise, const OwnAccess& own, const RowsOf& rows_of);
Unsound checked(const Facts& facts, const std::vector<Step>& steps, Wanted wanted = Wanted::through,
                Promise promise = {});

// The promise judged over the many plans a search weighs from one start,
// as checked() and predicted() judge each: the plans share their start and
// differ in a step or two, so the parties each names and what each party
// may do at each place of the start are found once and kept, and at each
// moment of a plan only the places its steps changed are judged again. A
// debug build judges each plan the plain way too and stops where the two
// differ.
class PlansJudged {
public:
    explicit PlansJudged(const Facts& start);
    ~PlansJudged();
    PlansJudged(const PlansJudged&) = delete;
    PlansJudged& operator=(const PlansJudged&) = delete;
    const Facts& start() const;
    std::vector<Someone> parties(const std::vector<Step>& steps);
    // The same, kept for this judge's life, found once for each set of
    // groups steps name beyond the start's: a search asks them at every
    // step it weighs, and its plans name the same few groups again and again.
    const std::vector<Someone>& parties_kept(const std::vector<Step>& steps);
    Trace predicted(const std::vector<Step>& steps, Wanted wanted);
    Unsound checked(const std::vector<Step>& steps, Wanted wanted = Wanted::through, Promise promise = {});

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
};

// A remedy found for a refusal: the obstacles met at first, and for each
// obstacle answered in turn the steps that answer it (an obstacle met only
// once earlier steps are taken is answered too), all of them together
// passing checked(). Answers are weighed in order of least change, and the
// plan of least cost (a step counts one, or more where it changes more: see
// candidates.cpp) is the one found; none where no plan passes.
struct Answer {
    Met met;
    std::vector<Step> steps;
};
struct Plan {
    std::vector<Met> met;
    std::vector<Answer> answers;
    bool found = false;
    bool stopped = false;  // `stop` said so: nothing is found
    unsigned cost = 0;     // of the plan found: its answers' weights together
    std::size_t weighed = 0;  // states the search weighed, every round's
    // None found before the bound of states: plans past it were not weighed,
    // so none may be said not to exist.
    bool cut = false;
};
// How far remedied() searches: the states it weighs at most, and whether a
// state met again at no less cost is weighed once. A refused save is judged
// within the defaults; a test raises the one and drops the other, to hold
// the answers found within them to those of a search they cut nowhere.
struct SearchBounds {
    std::size_t most_nodes = 2000;
    bool states_once = true;
};
// `stop`, where given, is asked now and then whether to give up (Ctrl-C):
// the weighing asks nothing of the system itself.
// `plainly`: the same search on the facts as given, each plan judged by
// checked() alone, the twin a test holds the kept judgement to.
Plan remedied(const Facts& facts, Promise promise = {}, const std::function<bool()>& stop = {}, bool plainly = false,
              SearchBounds bounds = {});
// Every step remedied() weighs for `met` in `facts`, answer by answer.
std::vector<std::vector<Step>> answers_for(const Facts& facts, const Met& met, Promise promise = {});
// The same, each answer with the weight the search gives it.
struct WeighedAnswer {
    std::vector<Step> steps;
    unsigned cost = 0;
};
std::vector<WeighedAnswer> answers_weighed(const Facts& facts, const Met& met, Promise promise = {});

// What the kernel answers now for the writer's own access to each folder of
// the way (search), to the last folder (as the aim wants it) and to the
// file (write): where the model's answer differs, the set-up is one the
// model does not know.
// The kernel refuses an immutable place's write before it asks the
// permissions (EPERM): a refusal as any other, which the model gives too;
// an answer the kernel could not give is left unasked.
struct KernelSays {
    std::vector<std::optional<bool>> search;
    std::optional<bool> folder;
    std::optional<bool> file;
};
bool model_agrees(const Facts& facts, const KernelSays& kernel);

}  // namespace tavrolin::core::files
