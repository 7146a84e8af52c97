#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conformance.hpp"
#include "conformance_written.hpp"
#include "core/files/model.hpp"
#include "kept_universes.hpp"

// The judgement of saves held against the kernel itself, step by step:
// universes of lab set-ups generated from a seed (and the set-ups labs met,
// as fixed rows) are made for real, every answer the judgement weighs for
// every obstacle it meets is taken as its actor by the command a sentence
// gives, and after each step the model's prediction is compared with the
// kernel's: taken or refused, each place's owner, group, mode, ACL and flags,
// and each party's read, write and search of every folder of the way and of
// the file as the kernel answers that party's own tries; then the plan found
// is taken whole and the writer's real save must go through exactly where
// the model says nothing is met. Fixed seeds run in CI, and a fresh one each
// run, printed with any failure (TAVROLIN_CONFORMANCE_SEED replays it, and
// TAVROLIN_CONFORMANCE_UNIVERSE one universe of it).
namespace tavrolin::core::files {
namespace {

namespace conf = test_support::conformance;
using conf::Group;
using conf::Spot;
using conf::Universe;
using conf::User;

// The accounts of every universe: ana and cy listed in a group entry, ben a
// member by login group alone (useradd -g), dan added to a group since his
// session began, eve gone from one her session still has, sid a stranger,
// old an account removed whose files are still there, fay whose own group
// has a number other than hers, gil whose login group is a lab made before
// him, of his number (addgroup lab2, then adduser --ingroup lab2), and hal,
// who joined that lab the same way after him.
constexpr uid_t ana = 64201, ben = 64202, cy = 64203, dan = 64204, eve = 64205, sid = 64206, old = 64207, fay = 64208,
                gil = 64209, hal = 64214;
// lab, crew and lab2 have entries; ghost is a group number with none;
// fays is fay's own group. users holds every account, as Debian's does, and
// adm a service's: both below the universes' first users' group.
constexpr gid_t lab = 64210, crew = 64211, ghost = 64212, fays = 64213, lab2 = gil, users = 64100, adm = 64101;
static_assert(users < conf::universes_gid_min && adm < conf::universes_gid_min && lab2 >= conf::universes_gid_min);

constexpr std::uint64_t fixed_seeds[] = {7, 1009, 65537};
constexpr int chunks = 4;
constexpr long universes_per_seed = 600;

AclEntry named_user(uid_t uid, unsigned bits) { return {acl_tag::user, static_cast<std::uint16_t>(bits), uid}; }
AclEntry named_group(gid_t gid, unsigned bits) { return {acl_tag::named_group, static_cast<std::uint16_t>(bits), gid}; }

// The databases of a universe, from who is listed in lab and crew, ben's
// login group, and (for the writer's session) the group dan was added to
// and the one eve left.
struct Memberships {
    std::vector<uid_t> lab_members{ana, dan};
    std::vector<uid_t> crew_members{cy};
    gid_t ben_login = lab;
    bool old_still_listed = false;
};

void with_databases(Universe& u, const Memberships& m) {
    u.users = {{ana, "tvc-ana", ana}, {ben, "tvc-ben", m.ben_login}, {cy, "tvc-cy", cy},   {dan, "tvc-dan", dan},
               {eve, "tvc-eve", eve}, {sid, "tvc-sid", sid},         {old, "tvc-old", old, false},
               {fay, "tvc-fay", fays}, {gil, "tvc-gil", lab2}, {hal, "tvc-hal", lab2}};
    std::vector<uid_t> lab_members = m.lab_members;
    if (m.old_still_listed) lab_members.push_back(old);
    u.groups = {{ana, "tvc-ana", {}},
                {cy, "tvc-cy", {}},
                {dan, "tvc-dan", {}},
                {eve, "tvc-eve", {}},
                {sid, "tvc-sid", {}},
                {fays, "tvc-fay", {}},
                {lab, "tvc-lab", lab_members},
                {crew, "tvc-crew", m.crew_members},
                {lab2, "tvc-lab2", {cy}},
                {users, "tvc-users", {ana, ben, cy, dan, eve, sid, fay, gil, hal}},
                {adm, "tvc-adm", {ana}}};
}

// The writer's session: the groups its login gave it then, which a group
// joined since (`added`) is not among and a group left since (`left`) is.
void writer_is(Universe& u, uid_t writer, std::optional<gid_t> added = std::nullopt,
               std::optional<gid_t> left = std::nullopt) {
    u.writer = writer;
    if (writer == 0) {
        u.session = {0};
        return;
    }
    gid_t login = writer;
    for (const User& user : u.users) {
        if (user.uid == writer) login = user.login;
    }
    u.session = {login};
    for (const Group& g : u.groups) {
        const bool member = std::find(g.members.begin(), g.members.end(), writer) != g.members.end();
        if (member && g.gid != login && g.gid != added) u.session.push_back(g.gid);
    }
    if (left && std::find(u.session.begin(), u.session.end(), *left) == u.session.end()) u.session.push_back(*left);
}

class Draw {
public:
    Draw(std::uint64_t seed, long index) {
        std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                               static_cast<std::uint32_t>(index)};
        random_.seed(sequence);
    }
    bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    template <class T>
    T pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }
    unsigned bits() { return static_cast<unsigned>(std::uniform_int_distribution<int>(0, 7)(random_)); }

private:
    std::mt19937_64 random_;
};

const std::vector<uid_t> owners{0, ana, ana, ben, ben, cy, dan, eve, sid, old, fay, gil};
const std::vector<mode_t> folder_modes{0701,  0711, 0750,  0755,  0770, 02770, 02775, 01777, 01750, 02755, 0777,
                                       03777, 0700, 01770, 02750, 0775, 02777, 0751,  0730,  01730, 0705,  03770};
const std::vector<mode_t> file_modes{0644,  0664, 0660, 0600,  0444, 0640, 0666, 02664, 06775,
                                     04755, 0755, 0775, 02644, 0662, 0606, 0400, 0460,  02660};

gid_t login_of(const Universe& u, uid_t uid) {
    for (const User& user : u.users) {
        if (user.uid == uid) return user.login;
    }
    return uid;
}

// A folder or the file: its owner and group (often a group its owner is
// not in), its mode, an ACL naming users and groups now and then (its mask
// narrowed by a chmod after, now and then), a default ACL on a folder, and
// a flag now and then.
Spot spot(Draw& draw, const Universe& u, bool folder) {
    Spot s;
    s.owner = draw.pick(owners);
    s.group = draw.pick(std::vector<gid_t>{0, lab, lab, crew, crew, login_of(u, s.owner), ghost,
                                           draw.pick(std::vector<gid_t>{ana, cy, sid, fays, lab2, users, adm})});
    s.mode = draw.pick(folder ? folder_modes : file_modes);
    if (draw.coin(0.25)) {
        const int named_users = static_cast<int>(draw.bits() % 3);
        for (int k = 0; k < named_users; ++k) {
            const uid_t who = draw.pick(std::vector<uid_t>{ana, ben, cy, dan, eve, sid, old, fay, gil, u.writer});
            if (who == 0 || std::any_of(s.named.begin(), s.named.end(),
                                        [&](const AclEntry& e) { return e.tag == acl_tag::user && e.id == who; })) {
                continue;
            }
            s.named.push_back(named_user(who, draw.bits()));
        }
        for (const gid_t g : {lab, crew, ghost, lab2, users, fays}) {
            if (draw.coin(g == lab || g == crew || g == ghost ? 0.35 : 0.1)) s.named.push_back(named_group(g, draw.bits()));
        }
        if (s.named.empty()) s.named.push_back(named_group(lab, 7));
        s.group_entry = draw.bits();
        unsigned union_of = *s.group_entry;
        for (const AclEntry& e : s.named) union_of |= e.permissions;
        // A chmod after the setfacl narrows the mask to the mode's group bits.
        const unsigned mask = draw.coin(0.4) ? union_of & draw.bits() : union_of;
        s.mode = (s.mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>(mask << 3);
    }
    if (folder && draw.coin(0.2)) {
        s.defaults.push_back(draw.coin(0.7) ? named_group(draw.pick(std::vector<gid_t>{lab, crew, lab2}), 7)
                                            : named_user(u.writer == 0 ? ana : u.writer, 7));
        // Now and then one that gives what is made there no write for its
        // owner: each folder a save makes there is then closed to it.
        if (draw.coin(0.15)) s.default_owner = 5;
    }
    if (draw.coin(0.05)) s.flags |= FS_IMMUTABLE_FL;
    if (draw.coin(0.05)) s.flags |= FS_APPEND_FL;
    return s;
}

// A step of any kind, by any of the universe's people, on any of its
// places: most of them refused, which the model must say too.
Step probe(Draw& draw, const Universe& u) {
    Step s;
    const bool file = u.file.has_value();
    s.kind = draw.pick(std::vector<Step::Kind>{
        Step::Kind::add_bits, Step::Kind::add_bits, Step::Kind::add_entry, Step::Kind::add_entry,
        Step::Kind::change_group, Step::Kind::change_group, Step::Kind::clear_flags, Step::Kind::join,
        Step::Kind::log_in_again, Step::Kind::remove, Step::Kind::copy_apart, Step::Kind::save_instead});
    bool on_file_only =
        s.kind == Step::Kind::remove || s.kind == Step::Kind::copy_apart || s.kind == Step::Kind::save_instead;
    // Where there is no file, a chmod of a folder: a step on a file that is
    // not there has no owner to draw, nor anything of its own to show.
    if (on_file_only && !file) {
        s.kind = Step::Kind::add_bits;
        on_file_only = false;
    }
    const auto folder = static_cast<At>(draw.bits() % u.folders.size());
    s.at = on_file_only || (file && draw.coin(0.4)) ? the_file : folder;
    const Spot& place = s.at == the_file ? u.file.value() : u.folders.at(s.at);
    // The place's owner half the time, so that the owner's own rules are met.
    s.actor =
        draw.coin(0.5) ? place.owner : draw.pick(std::vector<uid_t>{0, u.writer, ana, ben, cy, dan, eve, sid, old});
    s.bits = draw.pick(std::vector<mode_t>{S_IWUSR, S_IWGRP, S_IWGRP | S_IXGRP, S_IRGRP | S_IWGRP, S_ISGID, S_ISUID,
                                           S_ISGID | S_IWGRP, S_IWOTH});
    s.group = draw.pick(std::vector<gid_t>{lab, crew, ghost, 0, login_of(u, s.actor)});
    switch (s.kind) {
    case Step::Kind::add_entry:
        s.bits = 1 + draw.bits() % 7;
        s.for_group = draw.coin(0.4);
        s.user = draw.pick(std::vector<uid_t>{u.writer == 0 ? ana : u.writer, ana, ben, sid, old});
        if (s.for_group && s.group == 0) s.group = lab;
        break;
    case Step::Kind::join:
        // Not the superuser's group: joining it is no step the model takes.
        s.group = draw.pick(std::vector<gid_t>{lab, crew, ghost, ana});
        s.actor = draw.coin(0.8) ? 0 : u.writer;
        break;
    case Step::Kind::log_in_again:
        s.actor = draw.coin(0.8) ? u.writer : ana;
        break;
    case Step::Kind::clear_flags:
        // Clearing flags where none are set changes nothing, and is no step
        // the model names: tried there by the superuser alone.
        if (place.flags == 0 || draw.coin(0.5)) s.actor = 0;
        break;
    default:
        break;
    }
    return s;
}

Universe generated(std::uint64_t seed, long index) {
    Draw draw(seed, index);
    Universe u;
    u.label = "seed " + std::to_string(seed) + ", universe " + std::to_string(index);
    Memberships m;
    if (draw.coin(0.3)) m.crew_members.push_back(ana);
    if (draw.coin(0.3)) m.lab_members.push_back(cy);
    m.ben_login = draw.coin(0.7) ? lab : crew;
    m.old_still_listed = draw.coin(0.2);
    // dan was added to one group since he logged in; eve has left one.
    const gid_t added = draw.coin(0.5) ? lab : crew;
    if (added == crew) m.crew_members.push_back(dan);
    if (added == crew && draw.coin(0.5)) {
        m.lab_members.erase(std::find(m.lab_members.begin(), m.lab_members.end(), dan));
    }
    const gid_t left = draw.coin(0.6) ? lab : crew;
    if (left == lab && draw.coin(0.3)) m.crew_members.push_back(eve);
    with_databases(u, m);
    writer_is(u,
              draw.pick(std::vector<uid_t>{ana, ana, ana, ben, ben, ben, cy, cy, dan, dan, eve, eve, sid, sid, fay, gil, 0}),
              added, left);
    u.through_home = u.writer != 0 && draw.coin(0.15);
    const int depth = 1 + static_cast<int>(draw.bits() % 3);
    for (int k = 0; k < depth; ++k) u.folders.push_back(spot(draw, u, true));
    if (draw.coin(0.08)) {
        u.aim = Aim::make_folder;
        u.levels = draw.coin(0.5) ? 2 : 1;
    } else if (draw.coin(0.85)) {
        u.file = spot(draw, u, false);
        u.file->defaults.clear();
        u.second_name = draw.coin(0.1);
    }
    u.ext4 = draw.coin(0.25);
    for (int k = 0; k < 6; ++k) u.probes.push_back(probe(draw, u));
    u.link_at_copy = draw.coin(0.5);
    // A flag often on a place every account may write, where clearing it
    // opens the place to all: drawn apart, so that the universes drawn
    // before are the same but for these flags.
    Draw open(seed ^ 0x5DEECE66DULL, index);
    const auto frozen = [&](Spot& s) {
        if (s.flags == 0 && (s.mode & S_IWOTH) != 0 && open.coin(0.35)) {
            s.flags = open.coin(0.5) ? FS_IMMUTABLE_FL : FS_APPEND_FL;
        }
    };
    for (Spot& folder : u.folders) frozen(folder);
    if (u.file) frozen(*u.file);
    // Drawn last, so that a seed draws the universes it drew before but for
    // their names.
    if (draw.coin(0.25)) {
        u.odd_bytes = draw.pick(std::vector<std::string>{"\xE9", "\xFF\xFE", "\xED\xA0\x80", "\xC0\xAF",
                                                         "\\xE9", "\xC3\xA9\xE9", "\\\xE9"});
    }
    return u;
}

std::optional<std::uint64_t> from_environment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::strtoull(text, nullptr, 10);
}

// The fresh seed of this process: the clock's, or the one given to replay.
std::uint64_t fresh_seed() {
    static const std::uint64_t seed =
        from_environment("TAVROLIN_CONFORMANCE_SEED")
            .value_or(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
                      1000000007ULL);
    return seed;
}

// A folder of the test's own under TMPDIR, which every process may enter,
// removed with all it holds once the child that mounted under it has ended.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrolin-conformance-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        ::chmod(path_.c_str(), 0755);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

conf::Report compared(const std::vector<Universe>& universes) {
    const Folder folder;
    if (folder.path().empty()) return conf::run_failed("no folder of the test's own could be made");
    return conf::held_against_the_kernel(universes, folder.path());
}

void expect_agreement(const conf::Report& r, const std::string& replay) {
    EXPECT_EQ(r.failure, "");
    for (const std::string& note : r.notes) std::cout << "[  NOTE    ] " << note << "\n";
    for (const std::string& told : r.told) ADD_FAILURE() << told << "\n" << replay;
    if (r.disagreements > static_cast<long>(r.told.size())) {
        ADD_FAILURE() << "and " << r.disagreements - static_cast<long>(r.told.size()) << " more disagreements";
    }
}

std::string counts(const conf::Report& r) {
    std::string kinds;
    for (const auto& [name, both] : r.kinds) {
        kinds += " " + name + " " + std::to_string(both.first) + "/" + std::to_string(both.second);
    }
    return std::to_string(r.universes) + " universes (" + std::to_string(r.on_ext4) +
           " on ext4; facts read by the writer " + std::to_string(r.read_by_the_writer) + ", for it by the superuser " +
           std::to_string(r.read_for_the_writer) + "), " + std::to_string(r.candidates) + " answers weighed and " +
           std::to_string(r.probes) + " steps tried alone, " + std::to_string(r.steps) + " steps, " +
           std::to_string(r.saves) + " saves, " + std::to_string(r.states) + " states and " +
           std::to_string(r.comparisons) + " party-by-place answers compared, " + std::to_string(r.sentences) +
           " sentences read back (" + std::to_string(r.sentence_steps) + " steps) and followed (" +
           std::to_string(r.flagged_open) + " with a flag on a place open to every account, " +
           std::to_string(r.stock_sentences) + " on a stock machine, saying " + std::to_string(r.installs) +
           " installs first), " +
           std::to_string(r.promises) + " promises judged on the kernel's traces, " + std::to_string(r.replacements) +
           " tries at replacing a place, " + std::to_string(r.swaps) + " steps taken with a link put at their place, " +
           std::to_string(r.swaps_above) + " folders above a step's place tried at swapping, " +
           std::to_string(r.disagreements) +
           " disagreements; steps taken and refused alike:" + kinds;
}

// Each universe a disagreement was told of, written out to be kept in
// tests/engine/core/kept_universes.txt once mended: the generator may draw
// otherwise from the same seed by then.
std::string to_keep(const conf::Report& r, const std::vector<Universe>& universes) {
    std::string out;
    for (const Universe& u : universes) {
        const bool told = std::any_of(r.told.begin(), r.told.end(), [&](const std::string& t) {
            return t.starts_with(u.label + " [");
        });
        if (told) out += "[ TO KEEP  ] tests/engine/core/kept_universes.txt keeps it so:\n" + conf::written(u);
    }
    return out;
}

struct Shard {
    std::optional<std::uint64_t> seed;  // none: this run's fresh seed
    int chunk = 0;
};

class KernelConformance : public ::testing::TestWithParam<Shard> {};

TEST_P(KernelConformance, StepByStep) {
    if (::geteuid() != 0) GTEST_SKIP() << "users and groups are made, and taken on, only by the superuser";
    const Shard& shard = GetParam();
    const std::uint64_t seed = shard.seed.value_or(fresh_seed());
    const std::optional<std::uint64_t> only = from_environment("TAVROLIN_CONFORMANCE_UNIVERSE");
    std::vector<Universe> universes;
    for (long index = shard.chunk; index < universes_per_seed; index += chunks) {
        if (!only || static_cast<long>(*only) == index) universes.push_back(generated(seed, index));
    }
    if (universes.empty()) GTEST_SKIP() << "the universe asked for is another chunk's";
    const conf::Report r = compared(universes);
    std::cout << "[ COMPARED ] seed " << seed << ", chunk " << shard.chunk << ": " << counts(r) << "\n";
    std::cout << to_keep(r, universes);
    expect_agreement(r,
                     "(seed " + std::to_string(seed) +
                         "; replay one universe with TAVROLIN_CONFORMANCE_SEED=" + std::to_string(seed) +
                         " TAVROLIN_CONFORMANCE_UNIVERSE=<its number> and --gtest_filter='*KernelConformance*Fresh*')");
    EXPECT_EQ(r.universes, static_cast<long>(universes.size()));
    // Every sentence followed on the machine as a stock install has it.
    EXPECT_EQ(r.stock_sentences, r.sentences);
}

std::vector<Shard> shards() {
    std::vector<Shard> out;
    for (const std::uint64_t seed : fixed_seeds) {
        for (int chunk = 0; chunk < chunks; ++chunk) out.push_back({seed, chunk});
    }
    for (int chunk = 0; chunk < chunks; ++chunk) out.push_back({std::nullopt, chunk});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, KernelConformance, ::testing::ValuesIn(shards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                             return (info.param.seed ? "Seed" + std::to_string(*info.param.seed)
                                                     : std::string("FreshSeed")) +
                                    "_Chunk" + std::to_string(info.param.chunk);
                         });

// ---------------------------------------------------------------------------
// The set-ups labs met, one row each, taken through the same comparison; the
// judgement settles each of them, so the plan found, followed for real, must
// let the save through too.

Spot at(uid_t owner, gid_t group, mode_t mode) {
    Spot s;
    s.owner = owner;
    s.group = group;
    s.mode = mode;
    return s;
}

std::string replaced_once(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

Universe lab_universe(const std::string& label, std::vector<Spot> folders, std::optional<Spot> file, uid_t writer,
                      std::optional<gid_t> added = std::nullopt, std::optional<gid_t> left = std::nullopt,
                      const Memberships& memberships = {}) {
    Universe u;
    u.label = label;
    with_databases(u, memberships);
    writer_is(u, writer, added, left);
    u.folders = std::move(folders);
    u.file = std::move(file);
    return u;
}

Spot with_acl(Spot spot, std::vector<AclEntry> named, std::vector<AclEntry> defaults = {}) {
    spot.named = std::move(named);
    spot.group_entry = (spot.mode >> 3) & 7;
    spot.defaults = std::move(defaults);
    return spot;
}

// The set-ups a lab's users met where the remedy's promise, or its words,
// were broken though the model agreed with the kernel: each a row.
std::vector<Universe> lab_rows() {
    std::vector<Universe> out;
    // A group that holds every account: a colleague's plate in its owner's
    // own folder is not given it, nor a lab's plate in the README's
    // default-ACL folder.
    out.push_back(lab_universe("a colleague's plate in its owner's own folder, everyone in a group of the system's",
                               {at(ana, ana, 0777)}, at(ana, ana, 0644), cy));
    out.push_back(lab_universe("the README's default-ACL lab folder, a colleague's plate of his own group",
                               {with_acl(at(ana, ana, 0770), {named_group(lab, 7)}, {named_group(lab, 7)})},
                               at(dan, dan, 0664), ana));
    // A lab of its first member's number is no user's own: a guest is asked
    // to join it, and a member by login group is a party.
    out.push_back(lab_universe("a guest of a lab folder whose group has its first member's number",
                               {with_acl(at(gil, lab2, 02770), {}, {named_group(lab2, 7)})}, std::nullopt, sid));
    out.push_back(lab_universe("a plate of a lab whose group has its first member's number, a guest of the crew",
                               {at(0, 0, 0777)}, at(cy, lab2, 0664), ana));
    // A user's own group of another number than the user's is never joined.
    out.push_back(lab_universe("a folder of a user's own group, whose number is not the user's",
                               {at(fay, fays, 0770)}, std::nullopt, ben));
    // A step the kernel undoes: the set-group-ID bit of a folder whose owner
    // is outside its group.
    out.push_back(lab_universe("a folder's owner outside the folder's group, a plate of another's own group",
                               {at(ben, crew, 0777)}, at(ana, ana, 0666), sid));
    // Words that are the plan: a member added since login and a colleague's
    // 0644 plate in the README's lab folder; a saver through a link in its
    // own 0700 home.
    Spot shared = at(ana, lab, 02770);
    shared.defaults = {named_group(lab, 7)};
    out.push_back(lab_universe("a member added since login, a colleague's 0644 plate in the README's lab folder",
                               {shared}, at(ana, lab, 0644), dan, lab));
    Universe home = lab_universe("a saver through a link in its own 0700 home, a colleague's 0644 plate in the lab",
                                 {at(0, 0, 0755), shared}, at(ana, lab, 0644), dan, lab);
    home.through_home = true;
    out.push_back(home);
    // A group a folder's default ACL alone names, which lists the folder's
    // owner: that owner may give the folder the group, so the facts know it
    // a member (the fresh seed 931213269 found it taken for none).
    out.push_back(lab_universe("a folder's owner listed in the group its default ACL alone names, a plate of the lab",
                               {with_acl(at(cy, ghost, 02775), {}, {named_group(lab2, 7)})}, at(0, lab, 02634), eve,
                               std::nullopt, crew));
    // Folders the save makes, under a default ACL that gives what is made
    // there no write for its owner.
    Spot closing = at(ana, lab, 02777);
    closing.defaults = {named_group(lab, 7)};
    closing.default_owner = 5;
    Universe deeper = lab_universe("two folders to be made under a default ACL withholding their owner's write",
                                   {closing}, std::nullopt, ben);
    deeper.aim = Aim::make_folder;
    deeper.levels = 2;
    deeper.facts_alone = true;
    out.push_back(deeper);
    // A colleague's save into another member's own folder, whose group is
    // hers alone: an ACL entry naming him, whose setfacl a stock machine
    // lacks until the superuser installs acl.
    out.push_back(lab_universe("a colleague's save into another member's own folder, on a machine without acl",
                               {at(ana, ana, 0755)}, std::nullopt, ben));
    // The same of a lab folder its members may not write, the saver added
    // to the lab since login: its login, then the owner's chmod g+w, which
    // a stock machine has, cost no more than acl's install and an entry.
    out.push_back(lab_universe("a member added since login to a lab folder its members may not write, without acl",
                               {at(ana, lab, 0755)}, std::nullopt, dan, lab));
    return out;
}

std::vector<Universe> rows() {
    std::vector<Universe> out;
    // A member who has left (eve) cannot pass the lab's 2770 folder to
    // remove or save her plate in the drop folder inside it, where the
    // sticky bit keeps it from ben; and eve as the writer, her session
    // still holding the lab.
    // Her plate is the superuser's to remove, where the lab's folder is
    // sticky; where it is not, any member may rename the drop folder aside
    // and put a link in its stead first, and the superuser's rm would
    // remove what that member chose: the facts alone.
    const std::vector<Spot> drop{at(0, lab, 02770), at(0, 0, 01777)};
    Universe left = lab_universe("a member who has left, her plate in a 1777 drop folder inside the lab's 2770 folder",
                                 drop, at(eve, eve, 0644), ben);
    left.facts_alone = true;
    out.push_back(left);
    out.push_back(lab_universe("a member who has left, her plate in a 1777 drop folder inside the lab's 3770 folder",
                               {at(0, lab, 03770), at(0, 0, 01777)}, at(eve, eve, 0644), ben));
    out.push_back(lab_universe("the member who has left saves in the drop folder inside the lab's 2770 folder", drop,
                               at(ben, lab, 0664), eve, std::nullopt, lab));
    // Joining crew for the inner folder's sake would shut sid out of the
    // outer one, whose group class may not search it.
    out.push_back(lab_universe("joining a group shuts the writer out of an outer 0701 folder of that group",
                               {at(ana, crew, 0701), at(ana, crew, 0770)}, std::nullopt, sid));
    // ben is in the lab by his login group alone: ana's chgrp of the lab's
    // plate to crew (she is in crew too) would take his write.
    Memberships crew_too;
    crew_too.crew_members.push_back(ana);
    out.push_back(lab_universe("members by login group, and a chgrp of their plate", {at(0, 0, 0777)},
                               at(ana, lab, 0664), cy, std::nullopt, std::nullopt, crew_too));
    out.push_back(lab_universe("a plate of a removed account in the lab's 2770 folder", {at(0, lab, 02770)},
                               at(old, lab, 0644), ben));
    // ana owns crew's set-group-ID folder without being in crew: her chmod
    // or setfacl drops the bit.
    out.push_back(lab_universe("a chmod by a folder owner outside its group drops set-group-ID", {at(ana, crew, 02755)},
                               std::nullopt, cy));
    Spot shared = at(ana, lab, 02770);
    shared.defaults = {named_group(lab, 7)};
    out.push_back(lab_universe("a newcomer and a colleague's 0644 plate in the lab's 2770 folder with a default ACL",
                               {shared}, at(ben, lab, 0644), sid));
    out.push_back(lab_universe("a stranger on a 2750 lab folder", {at(ana, lab, 02750)}, std::nullopt, sid));
    // The lab's own block (chgrp lab; chmod 2770; setfacl -d -m g:lab:rwx)
    // applied to a folder already holding a member's plate.
    Spot block = at(0, lab, 02770);
    block.defaults = {named_group(lab, 7)};
    out.push_back(
        lab_universe("the lab block over a member's 0644 plate of her own group", {block}, at(ana, ana, 0644), ben));
    out.push_back(lab_universe("the lab block over a plate saved under umask 077", {block}, at(ana, ana, 0600), ben));
    Spot copied = at(ana, lab, 0600);
    copied.named = {named_group(lab, 7)};
    copied.group_entry = 7;
    out.push_back(lab_universe("the lab block over a plate copied in with an ACL mask of ---", {block}, copied, ben));
    out.push_back(lab_universe("a 1750 lab folder", {at(ana, lab, 01750)}, at(cy, lab, 0664), ben));
    Spot immutable = at(ana, lab, 0755);
    immutable.flags = FS_IMMUTABLE_FL;
    Universe made = lab_universe("a folder to be made inside an immutable folder", {immutable}, std::nullopt, ben);
    made.aim = Aim::make_folder;
    out.push_back(made);
    out.push_back(lab_universe("no one is asked to join the superuser's group", {at(0, 0, 0775)}, std::nullopt, sid));
    // A flag on a place every account may write: clearing it opens the
    // place to all, which no step here closes again; on a lab's own place
    // it opens the place to the lab alone.
    const auto frozen = [](Spot spot, int flags) {
        spot.flags = flags;
        return spot;
    };
    const auto alone = [](Universe u) {
        u.facts_alone = true;
        return u;
    };
    out.push_back(alone(lab_universe("a 0666 immutable plate in its owner's folder", {at(ana, ana, 0755)},
                                     frozen(at(ana, ana, 0666), FS_IMMUTABLE_FL), ana)));
    out.push_back(alone(lab_universe("a 0666 append-only plate in its owner's folder", {at(ana, ana, 0755)},
                                     frozen(at(ana, ana, 0666), FS_APPEND_FL), ana)));
    out.push_back(alone(lab_universe("a 1777 immutable drop folder", {frozen(at(0, 0, 01777), FS_IMMUTABLE_FL)},
                                     std::nullopt, ben)));
    out.push_back(alone(lab_universe("a 1777 append-only drop folder", {frozen(at(0, 0, 01777), FS_APPEND_FL)},
                                     std::nullopt, ben)));
    Spot open_defaults = frozen(at(ana, lab, 03777), FS_IMMUTABLE_FL);
    open_defaults.defaults = {named_group(lab, 7)};
    out.push_back(alone(lab_universe("an immutable 3777 lab folder whose default ACL gives every account write",
                                     {open_defaults}, std::nullopt, dan, lab)));
    out.push_back(lab_universe("a member's 0664 immutable plate in the lab's 2770 folder", {at(0, lab, 02770)},
                               frozen(at(ana, lab, 0664), FS_IMMUTABLE_FL), ana));
    out.push_back(lab_universe("the lab's append-only 2770 folder", {frozen(at(0, lab, 02770), FS_APPEND_FL)},
                               std::nullopt, ana));
    out.push_back(lab_universe("a member added since login", {at(0, lab, 02770)}, at(ana, lab, 0664), dan, lab));
    for (Universe& row : lab_rows()) out.push_back(std::move(row));
    // A plate of two names made a file of its own beside what others keep
    // at the names a copy could take: its owner's earlier copy at
    // plate.toml.copy, which the copy must neither overwrite nor consume; a
    // lab member's link there to a private file of the owner's, and, where
    // the owner has no account and the superuser makes the copy, to a file
    // of the superuser's alone, which the copy must not write through. The
    // lab's folder is group-writable and not sticky, as the README's is.
    Universe kept = lab_universe("an owner's earlier copy kept at plate.toml.copy beside her plate of two names",
                                 {at(0, lab, 02770)}, at(ana, lab, 0664), ana);
    kept.second_name = true;
    kept.link_at_copy = false;
    out.push_back(kept);
    Universe planted = lab_universe("a member's link at plate.toml.copy to the owner's private file, a plate of two names",
                                    {at(0, lab, 02770)}, at(ana, lab, 0664), ana);
    planted.second_name = true;
    out.push_back(planted);
    Universe by_root = lab_universe("a member's link at plate.toml.copy to the superuser's own file, a plate of two "
                                    "names of a removed account",
                                    {at(0, lab, 02770)}, at(old, lab, 0664), ben);
    by_root.second_name = true;
    out.push_back(by_root);
    // A member of the lab's group-writable, non-sticky folder may put a
    // link at a plate's place between the sentence and its step: a step
    // whose command would act through it (chmod, setfacl -m) is no remedy,
    // whether the plate's owner takes it or, the owner having no account,
    // the superuser.
    out.push_back(lab_universe("a member who may put a link at the place of its owner's 0644 plate",
                               {at(0, lab, 02770)}, at(ana, lab, 0644), ben));
    out.push_back(lab_universe("a member who may put a link at the place of a removed account's 0644 plate",
                               {at(0, lab, 02770)}, at(old, lab, 0644), ben));
    // A folder of a member's in the lab's group-writable, non-sticky
    // folder: every member may rename it aside and put in its stead a link
    // to a folder of its own, so a command naming a place below it reaches
    // what the link's maker chose, following a link at the place or not.
    // Where no other step does, the facts alone.
    Universe inside = lab_universe("a member's folder in the lab's 2770 folder, its owner asked for the lab's write "
                                   "on a folder inside",
                                   {at(0, lab, 02770), at(ana, lab, 02755), at(ana, lab, 02755)}, std::nullopt, ben);
    inside.facts_alone = true;
    out.push_back(inside);
    out.push_back(lab_universe("a member's folder in the lab's 2770 folder, its owner asked to give the lab a "
                               "plate inside",
                               {at(0, lab, 02770), at(ana, lab, 02775)}, at(ana, ana, 0664), ben));
    Universe own = lab_universe("a member's folder in the lab's 2770 folder, her own read-only plate inside",
                                {at(0, lab, 02770), at(ana, lab, 02755)}, at(ana, lab, 0444), ana);
    own.facts_alone = true;
    out.push_back(own);
    // In a 1777 folder only the owner of an entry (or of the folder) takes
    // it away: a member's folder there stands as the way names it.
    out.push_back(lab_universe("a member's folder in a 1777 folder, its owner asked for the lab's write on a "
                               "folder inside",
                               {at(0, 0, 01777), at(ana, lab, 02755), at(ana, lab, 02755)}, std::nullopt, ben));
    // The same rows on ext4, where one can be mounted.
    const std::size_t on_tmpfs = out.size();
    for (std::size_t k = 0; k < on_tmpfs; ++k) {
        Universe on_ext4 = out[k];
        on_ext4.label += ", on ext4";
        on_ext4.ext4 = true;
        out.push_back(on_ext4);
    }
    return out;
}

TEST(KernelConformance, TheSetUpsLabsMet) {
    if (::geteuid() != 0) GTEST_SKIP() << "users and groups are made, and taken on, only by the superuser";
    const std::vector<Universe> table = rows();
    const conf::Report r = compared(table);
    std::cout << "[ COMPARED ] the set-ups labs met: " << counts(r) << "\n";
    expect_agreement(r, "");
    // Some sentence of the table ran setfacl, and said acl's install first.
    EXPECT_GT(r.installs, 0);
    // Some step of a plan was taken with a link put at its place, and some
    // folder above a step's place was tried.
    EXPECT_GT(r.swaps, 0);
    EXPECT_GT(r.swaps_above, 0);
    EXPECT_GT(r.replacements, 0);
    ASSERT_EQ(r.settled.size(), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(r.settled[k], !table[k].facts_alone)
            << table[k].label << (table[k].facts_alone ? ": a plan was found where none should be"
                                                       : ": no plan found let the save through");
    }
}

// ---------------------------------------------------------------------------
// The universes fresh seeds once found the model and the kernel disagreeing
// on, kept as they were drawn (tests/engine/core/kept_universes.txt,
// compiled in), each made and compared again every run whatever the
// generator draws now; and a universe written out reads back as it was.

TEST(KernelConformance, TheUniversesKeptOnceTheyDisagreed) {
    const conf::Kept kept = conf::read_kept(kept_universes);
    ASSERT_EQ(kept.fault, "");
    ASSERT_GE(kept.universes.size(), 2U) << "the kept universes were not read";
    if (::geteuid() != 0) GTEST_SKIP() << "users and groups are made, and taken on, only by the superuser";
    const conf::Report r = compared(kept.universes);
    std::cout << "[ COMPARED ] the universes kept: " << counts(r) << "\n";
    expect_agreement(r, "");
    EXPECT_EQ(r.universes, static_cast<long>(kept.universes.size()));
}

TEST(KernelConformance, AUniverseWrittenOutReadsBackAsItWasDrawn) {
    std::vector<Universe> all = rows();
    for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{931213269}}) {
        for (long index = 0; index < universes_per_seed; ++index) all.push_back(generated(seed, index));
    }
    std::string every;
    for (const Universe& u : all) {
        const std::string text = conf::written(u);
        const conf::Kept back = conf::read_kept(text);
        ASSERT_EQ(back.fault, "") << text;
        ASSERT_EQ(back.universes.size(), 1U) << text;
        EXPECT_EQ(conf::written(back.universes.front()), text);
        every += "# " + u.label + "\n\n" + text + "\n";
    }
    EXPECT_EQ(conf::read_kept(every).universes.size(), all.size());
    // Where every field differs from a universe's default, each is read
    // back: one the reader left out would stay at its default.
    Universe odd = all.front();
    odd.label = "every field set";
    odd.aim = Aim::make_folder;
    odd.levels = 3;
    odd.second_name = odd.ext4 = odd.through_home = odd.facts_alone = true;
    odd.link_at_copy = false;
    odd.odd_bytes = std::string("\x00\xE9-\\", 4);
    odd.folders.front() = with_acl(at(ana, lab, 03770), {named_user(ben, 6), named_group(crew, 5)},
                                   {named_group(lab, 7), named_user(ana, 7)});
    odd.folders.front().default_owner = 5;
    odd.folders.front().flags = FS_IMMUTABLE_FL | FS_APPEND_FL;
    odd.probes = {{Step::Kind::add_entry, ana, At{0}, 5, crew, ben, true}, {Step::Kind::copy_apart, cy, the_file, 0, 0, 0, false}};
    const conf::Kept back = conf::read_kept(conf::written(odd));
    ASSERT_EQ(back.universes.size(), 1U) << back.fault;
    const Universe& read = back.universes.front();
    EXPECT_EQ(read.aim, Aim::make_folder);
    EXPECT_EQ(read.levels, 3);
    EXPECT_TRUE(read.second_name && read.ext4 && read.through_home && read.facts_alone);
    EXPECT_FALSE(read.link_at_copy);
    EXPECT_EQ(read.odd_bytes, odd.odd_bytes);
    EXPECT_EQ(read.folders.front().default_owner, std::optional<unsigned>(5));
    EXPECT_EQ(read.folders.front().flags, FS_IMMUTABLE_FL | FS_APPEND_FL);
    EXPECT_EQ(read.folders.front().mode, mode_t{03770});
    EXPECT_EQ(read.probes, odd.probes);
    // A text that is not a universe's is told, naming its line.
    const std::string good = conf::written(all.back());
    const std::vector<std::pair<std::string, std::string>> faults{
        {"universe x\n", "the last universe has no end"},
        {"user 1 a 1 listed\n", "line 1: a line outside a universe"},
        {replaced_once(good, "mode=", "mode=9"), "line "},
        {replaced_once(good, "set-up aim=", "set-up aim=sail"), "no aim sail"},
        {replaced_once(good, "probe kind=", "probe kind=x"), "no kind of step"},
        {replaced_once(good, "\nend\n", "\n"), "the last universe has no end"},
        {good + good.substr(0, good.find('\n') + 1) + "end\n", "without its set-up line"},
    };
    for (const auto& [text, fault] : faults) {
        ASSERT_NE(text, good) << fault;
        const conf::Kept kept = conf::read_kept(text);
        EXPECT_TRUE(kept.universes.empty()) << fault;
        EXPECT_NE(kept.fault.find(fault), std::string::npos) << kept.fault << " is not " << fault;
    }
}

// The stack below the caller filled with `fill`, where the frames of what
// it calls next go, and heap blocks of many sizes freed holding it, as
// the run's earlier tests leave the memory a drawing is made in.
[[gnu::noinline]] void memory_left_holding(unsigned char fill) {
    volatile unsigned char below[1 << 16];
    for (volatile unsigned char& byte : below) byte = fill;
    for (std::size_t size = 8; size <= 8192; size *= 2) {
        std::vector<std::vector<unsigned char>> blocks(16, std::vector<unsigned char>(size, fill));
    }
}

// Universe `index` of `seed` written out, drawn into memory that held
// `fill` before.
std::string drawn_over(std::uint64_t seed, long index, unsigned char fill) {
    alignas(Universe) unsigned char room[sizeof(Universe)];
    std::memset(room, fill, sizeof room);
    memory_left_holding(fill);
    Universe* u = ::new (static_cast<void*>(room)) Universe(generated(seed, index));
    std::string text = conf::written(*u);
    u->~Universe();
    return text;
}

// A universe is drawn from its seed and number alone: drawn twice in one
// process, into memory left holding other bytes each time, it is the same
// universe, so a seed replayed after other tests draws what it drew alone.
TEST(KernelConformance, AUniverseIsDrawnFromItsSeedAloneWhateverTheMemoryHeld) {
    long compared = 0;
    for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{14}, std::uint64_t{43073546}, fresh_seed()}) {
        for (long index = 0; index < universes_per_seed; ++index) {
            const std::string once = drawn_over(seed, index, 0x00), again = drawn_over(seed, index, 0xA5);
            ASSERT_EQ(once, again) << "universe " << index << " of seed " << seed
                                   << " drawn over other bytes is another universe";
            ++compared;
        }
    }
    EXPECT_EQ(compared, 4 * universes_per_seed);
}

// A disagreement told of a universe prints that universe written out, and
// no other: a label that begins another's (universe 1, universe 12) is not it.
TEST(KernelConformance, ADisagreementPrintsItsUniverseWrittenOutToKeep) {
    std::vector<Universe> universes{generated(7, 1), generated(7, 12), generated(7, 13)};
    conf::Report r;
    r.told = {"seed 7, universe 12 [a step]: folder 0: the model said taken, the kernel refused"};
    EXPECT_EQ(to_keep(r, universes),
              "[ TO KEEP  ] tests/engine/core/kept_universes.txt keeps it so:\n" + conf::written(universes[1]));
    r.told.clear();
    EXPECT_EQ(to_keep(r, universes), "");
}

// ---------------------------------------------------------------------------
// The test tested: plans found by a judgement made worse on purpose, each as
// a maintainer might slip, on the rows where the slip matters. The model
// agrees with the kernel on every step of them; only the promise, judged on
// what the kernel did as the sentence was followed, can catch them, and must.

struct Mutant {
    std::string name;
    conf::Planning planning;
    std::string caught_as;  // the broken promise the kernel's judge names
    std::vector<Universe> rows;
};

std::vector<Mutant> mutants() {
    const Promise whole;
    std::vector<Mutant> out;
    // A check that looks for a dropped set-group-ID bit on no folder: the
    // lab's owner, outside its group, gives a stranger search by an entry
    // on the folder above and drops the bit its files' group comes from.
    out.push_back({"a check blind to a set-group-ID bit dropped on a folder above",
                   {whole.without(Clause::set_ids_kept), false},
                   "a set-user-ID or set-group-ID bit dropped",
                   {lab_universe("a stranger below the crew's set-group-ID folder of an owner outside the crew",
                                 {at(ana, crew, 02700), at(ana, ana, 0777)}, std::nullopt, sid)}});
    // A policy that names any group but the superuser's: the group that
    // holds every account, and a service's.
    out.push_back({"a policy that names any group but the superuser's",
                   {whole.without(Clause::groups_shared), false},
                   "a group named that the place does not share",
                   {lab_universe("a colleague's 0666 plate in its owner's own folder, everyone in a group of the "
                                 "system's",
                                 {at(ana, ana, 0777)}, at(ana, ana, 0666), cy),
                    lab_universe("a stranger at a service's folder", {at(0, adm, 0770)}, std::nullopt, sid)}});
    // A check that takes a step for done once its command succeeds: the
    // set-group-ID bit a folder's owner outside its group asks for, which
    // the kernel leaves off.
    Memberships ana_in_crew;
    ana_in_crew.crew_members.push_back(ana);
    out.push_back({"a check that takes a step for done once its command succeeds",
                   {whole.without(Clause::each_step_does_what_it_says), false},
                   "a step that did not do what it says",
                   {lab_universe("a folder's owner outside the folder's group, a plate of another's own group",
                                 {at(ben, crew, 0777)}, at(ana, ana, 0666), sid, std::nullopt, std::nullopt,
                                 ana_in_crew)}});
    // Users' own groups known by their numbers: fay's, of another number,
    // is joined; the lab of gil's number is taken for his, and its members
    // by login group are no parties.
    out.push_back({"users' own groups known by their numbers",
                   {whole, true},
                   "",
                   {lab_universe("a folder of a user's own group, whose number is not the user's", {at(fay, fays, 0770)},
                                 std::nullopt, ben),
                    lab_universe("a plate of a lab whose group has its first member's number, an entry for him on "
                                 "it, in a folder the crew shares, a guest of the crew",
                                 {with_acl(at(0, 0, 0777), {named_group(crew, 7)})},
                                 with_acl(at(cy, lab2, 0664), {named_user(gil, 6)}), ana)}});
    // A check that lets a command act through a link that another may put
    // at its place: the plate's owner asked for the lab's write, in the
    // lab's folder every member may write; or that lets one name its place
    // through a folder another may rename aside: a member's own folder in
    // that lab folder, its owner asked to give a plate inside the lab.
    out.push_back({"a check blind to a link another may put at a command's place",
                   {whole.without(Clause::commands_closed), false},
                   "a command taken where another may put a link in the stead of a folder on its way, or at its place where it acts through one",
                   {lab_universe("a member who may put a link at the place of its owner's 0644 plate",
                                 {at(0, lab, 02770)}, at(ana, lab, 0644), ben),
                    lab_universe("a member's folder in the lab's 2770 folder, its owner asked to give the lab a "
                                 "plate inside",
                                 {at(0, lab, 02770), at(ana, lab, 02775)}, at(ana, ana, 0664), ben)}});
    for (Mutant& m : out) {
        const std::size_t on_tmpfs = m.rows.size();
        for (std::size_t k = 0; k < on_tmpfs; ++k) {
            m.rows[k].planning = m.planning;
            Universe on_ext4 = m.rows[k];
            on_ext4.label += ", on ext4";
            on_ext4.ext4 = true;
            m.rows.push_back(on_ext4);
        }
    }
    return out;
}

class WorsePlanning : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WorsePlanning, IsCaughtByThePromiseJudgedOnTheKernel) {
    if (::geteuid() != 0) GTEST_SKIP() << "users and groups are made, and taken on, only by the superuser";
    const Mutant mutant = mutants()[GetParam()];
    for (const Universe& row : mutant.rows) {
        const conf::Report r = compared({row});
        EXPECT_EQ(r.failure, "");
        const bool caught = std::any_of(r.told.begin(), r.told.end(), [&](const std::string& told) {
            return told.find("the kernel bore out a broken promise: " + mutant.caught_as) != std::string::npos;
        });
        std::string said;
        for (const std::string& note : r.notes) said += "; " + note;
        EXPECT_TRUE(caught) << mutant.name << ", " << row.label << ": not caught" << said
                            << (r.told.empty() ? "" : "; told: ") << (r.told.empty() ? std::string() : r.told.front());
        // The same row, planned by the judgement as it is, keeps its promise.
        Universe sound = row;
        sound.planning = {};
        const conf::Report kept = compared({sound});
        for (const std::string& told : kept.told) ADD_FAILURE() << row.label << ", planned as it is: " << told;
    }
}

INSTANTIATE_TEST_SUITE_P(Mutants, WorsePlanning, ::testing::Range(std::size_t{0}, mutants().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             const std::string said = mutants()[info.param].name;
                             for (const char c : said) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
                             }
                             return name;
                         });

// A table's rows are tests only as an instantiation makes them: one left
// out, or registered under another suite's name, runs none of them and
// fails nothing.
TEST(KernelConformance, EachRowOfItsTablesIsATest) {
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    const std::vector<std::pair<std::string, std::size_t>> tables{{"Seeds/KernelConformance", shards().size()},
                                                                  {"Mutants/WorsePlanning", mutants().size()}};
    for (const auto& [suite, rows] : tables) {
        std::size_t found = 0;
        for (int i = 0; i < tests.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& each = *tests.GetTestSuite(i);
            if (each.name() == suite) found += static_cast<std::size_t>(each.total_test_count());
        }
        EXPECT_EQ(found, rows) << suite;
    }
}

}  // namespace
}  // namespace tavrolin::core::files
