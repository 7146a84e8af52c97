#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/stat.h>

#include "core/files/write_path.hpp"

// The facts of a refused save read once, as the kernel reads them (every
// folder of the way from the root, the file, every account they name with
// the groups it is given at login), and the refusal's reasons offered with
// the remedy the judgement finds and checks on them; else the facts alone,
// with who decides and no command. A save that goes through reads none of
// this.

namespace tavrolin::core::files {
namespace refusals_cpp {
namespace {

std::string described(const Holding& holding) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(holding.mode & 07777));
    return user_name(holding.owner) + "'s, of group " + group_name(holding.group) + " and mode " + mode +
           (holding.acl ? " with an ACL" : "");
}

// A place's holding as the facts say it, with the flag that keeps a save
// out: where no plan clears it, the flag is a fact the decider must know.
std::string described(const Place& place) {
    const char* flag = (place.flags & FS_IMMUTABLE_FL) != 0 ? ", immutable"
                       : (place.flags & FS_APPEND_FL) != 0  ? ", append-only"
                                                             : "";
    return described(place.holding) + flag;
}

Reason deciding(const std::string& path, std::string statement, Remedy remedy) {
    Reason reason;
    reason.kind = Reason::Kind::decisive;
    reason.path = path;
    reason.statement = std::move(statement);
    reason.remedy = std::move(remedy);
    return reason;
}

// A step said by several reasons is taken once.
void add_once(std::vector<Step>& steps, const Step& step) {
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

// The checks weighed at most in search of an order of a set's steps: far
// beyond what a set whose remedies one order serves needs (a few per step
// and member), so that a set no order serves is judged in a bounded time.
constexpr std::size_t most_order_checks = 2000;

// A set's steps, each with the member whose remedy names it, as listed
// member by member (each member's in the order its remedy takes them),
// taken again in an order that keeps every member's: a step several
// remedies name (`one_step`), taken once where they meet it, comes after
// whatever any of them takes before it, and of the steps free to come next
// the one listed first comes first. None where two remedies take two steps
// in opposite orders.
using Listed = std::vector<std::pair<std::size_t, Step>>;
template <class OneStep>
std::optional<Listed> in_every_members_order(const Listed& all, const OneStep& one_step) {
    // Each entry's step, by the first entry that names it.
    std::vector<std::size_t> step_of(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        step_of[k] = k;
        for (std::size_t j = 0; j < k; ++j) {
            if (step_of[j] == j && one_step(all[j], all[k])) {
                step_of[k] = j;
                break;
            }
        }
    }
    // A step comes after the one each remedy naming it takes just before.
    std::vector<std::vector<std::size_t>> after(all.size());
    std::vector<std::size_t> waiting(all.size(), 0);
    for (std::size_t k = 1; k < all.size(); ++k) {
        if (all[k - 1].first != all[k].first || step_of[k - 1] == step_of[k]) continue;
        std::vector<std::size_t>& next = after[step_of[k - 1]];
        if (std::find(next.begin(), next.end(), step_of[k]) != next.end()) continue;
        next.push_back(step_of[k]);
        ++waiting[step_of[k]];
    }
    Listed out;
    std::vector<bool> done(all.size(), false);
    for (bool more = true; more;) {
        more = false;
        for (std::size_t s = 0; s < all.size(); ++s) {
            if (step_of[s] != s || done[s] || waiting[s] != 0) continue;
            done[s] = true;
            for (std::size_t k = s; k < all.size(); ++k) {
                if (step_of[k] == s) out.push_back(all[k]);
            }
            for (const std::size_t n : after[s]) --waiting[n];
            more = true;
            break;
        }
    }
    if (out.size() != all.size()) return std::nullopt;
    return out;
}

void add_group(std::vector<gid_t>& groups, gid_t group) {
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
}

// A place as the kernel holds it, its status `info` taken: its access
// ACL, whether it has a default one (by `attributes`, a path to it), its
// flags (by `name` in the folder open as `at`, AT_FDCWD for a path).
void place_read(const struct stat& info, const std::string& attributes, int at, const std::string& name, Place& place) {
    place.holding = {info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt};
    place.holding.acl = attribute_value([&](char* to, std::size_t size) {
        return sys_getxattr(attributes.c_str(), "system.posix_acl_access", to, size);
    });
    if (S_ISDIR(info.st_mode)) {
        place.default_acl = attribute_value([&](char* to, std::size_t size) {
            return sys_getxattr(attributes.c_str(), "system.posix_acl_default", to, size);
        });
    }
    const Flags flags = flags_at(at, name);
    place.flags = flags.set;
    place.flags_known = flags.error == 0;
    place.device = info.st_dev;
    place.inode = info.st_ino;
}

// A place as the kernel holds it, read by its path: its status, its access
// ACL, whether it has a default one, its flags; false where it cannot be
// read.
bool read_place(const std::string& path, Place& place) {
    struct stat info {};
    if (sys_stat(path.c_str(), &info) != 0) return false;
    place_read(info, path, AT_FDCWD, path, place);
    return true;
}

// The folder `name` in the folder open as `above`, opened (never through a
// link) and read as read_place() reads a path, each call reaching it from
// the folder above alone: a way's folders read so cost what the way is
// long, where each read by its whole path costs the square of it. An
// invalid descriptor where it cannot be opened or read.
Descriptor folder_read(int above, const std::string& name, Place& place) {
    Descriptor folder =
        sys_openat(above, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, Noted::plain);
    struct stat info {};
    if (folder.fd() < 0 || sys_fstat(folder.fd(), &info) != 0) return Descriptor();
    place_read(info, "/proc/self/fd/" + std::to_string(folder.fd()), above, name, place);
    return folder;
}

// The folders from the root down to `folder` (open as `fd` where it is not
// -1), by the path the kernel gives the folder itself, so that a link on
// the way names the folders it leads through; the last one shown as
// `folder`. None where one cannot be read.
// The path the kernel gives the folder open as `fd` (or named `folder`,
// where `fd` is -1): every link on the way taken; none where there is none.
std::optional<std::string> kernel_folder(const std::string& folder, int fd) {
    Descriptor held;
    if (fd < 0) {
        held = sys_open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
        if (held.fd() < 0) return std::nullopt;
        fd = held.fd();
    }
    std::string whole(4096, '\0');
    const ssize_t size = sys_readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), whole.data(), whole.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= whole.size()) return std::nullopt;
    whole.resize(static_cast<std::size_t>(size));
    if (!whole.starts_with('/')) return std::nullopt;
    return whole;
}

std::optional<std::vector<Place>> way_to(const std::string& folder, int fd) {
    Descriptor held;
    if (fd < 0) {
        held = sys_open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
        if (held.fd() < 0) return std::nullopt;
        fd = held.fd();
    }
    const std::optional<std::string> resolved = kernel_folder(folder, fd);
    if (!resolved) return std::nullopt;
    const std::string& whole = *resolved;
    struct stat info {};
    if (sys_fstat(fd, &info) != 0) return std::nullopt;
    std::vector<Place> way;
    Place root;
    root.path = "/";
    root.real = "/";
    Descriptor above = sys_open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
    if (above.fd() < 0 || !read_place("/", root)) return std::nullopt;
    way.push_back(std::move(root));
    for (std::size_t end = 0; end < whole.size() && whole != "/";) {
        const std::size_t start = end + 1;
        end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        Place place;
        place.path = whole.substr(0, end);
        place.real = place.path;
        Descriptor folder = folder_read(above.fd(), whole.substr(start, end - start), place);
        if (folder.fd() < 0) return std::nullopt;
        above = std::move(folder);
        way.push_back(std::move(place));
    }
    // The folder named is the one held, not another put in its place.
    if (way.back().device != info.st_dev || way.back().inode != info.st_ino) return std::nullopt;
    way.back().path = folder;
    return way;
}

uid_t decider(const Facts& facts) {
    // The owner of the file, else of the folder, who exists, is not the
    // writer and can reach it; else the superuser.
    std::vector<At> subjects;
    if (facts.file) subjects.push_back(the_file);
    subjects.push_back(last_folder(facts));
    for (const At at : subjects) {
        const uid_t owner = place_at(facts, at).holding.owner;
        const Person person = person_in(facts, owner);
        if (owner == facts.writer.uid || owner == 0 || !person.exists) continue;
        if (reaches({owner, person.groups}, facts, at)) return owner;
    }
    return 0;
}

Remedy decided_by(const Facts& facts) {
    // A folder made closed by the writer's own umask, or by the default ACL
    // of a folder of the writer's own, which its owner may change, is the
    // writer's to change.
    const std::vector<Met> met = judged(facts);
    const bool made_closed = std::any_of(met.begin(), met.end(), [](const Met& m) {
        return m.obstacle == Obstacle::made_closed;
    });
    const bool own = !facts.folder().default_acl || facts.folder().holding.owner == facts.writer.uid;
    if (made_closed && own) return Remedy::of_words("that is for this user to decide");
    const uid_t decides = decider(facts);
    return Remedy::of_words("that is for " + (decides == 0 ? std::string("the superuser") : user_name(decides)) +
                            " to decide");
}

// Whether the file's other names are why no plan clears its flag: were
// this its one name, a plan would be found, and so clear it (its flag's one
// answer). A removal takes the file away with whatever clearing opened;
// kept to other names, the file is judged as it is left. None where `stop`
// stopped the search.
std::optional<bool> flag_kept_by_other_names(const Facts& facts, const std::function<bool()>& stop) {
    // Of one name, the search just made is the one this would make.
    if (!facts.file || facts.names < 2) return false;
    Facts one_name = facts;
    one_name.names = 1;
    const Plan plan = remedied(one_name, {}, stop);
    if (plan.stopped) return std::nullopt;
    return plan.found;
}

}  // namespace
}  // namespace refusals_cpp

bool sticky_keeps(const struct stat& folder, uid_t owner, uid_t me) {
    if ((folder.st_mode & S_ISVTX) == 0 || owner == me) return false;
    // A rename over an entry, or its removal: the folder's owner and the
    // superuser may.
    if (me != 0 && folder.st_uid != me) return true;
    // Writing an existing file, for everyone else: not where the folder is
    // others' too and the file is neither the writer's nor the folder
    // owner's, since whoever could write there may have put it under the
    // name.
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && owner != folder.st_uid;
}

Writer writer_now() {
    Writer writer{this_writer(), {}, false};
    if (writer.now.uid != 0) {
        const Account account = account_of(writer.now.uid, true);
        writer.at_login = account.groups;
        writer.listed = account.known;
    }
    return writer;
}

std::string kernel_path_of(const std::string& shown, bool folder) {
    if (folder) return refusals_cpp::kernel_folder(shown, -1).value_or(shown);
    const std::optional<std::string> there = refusals_cpp::kernel_folder(folder_of(shown), -1);
    return there ? path_in(*there, name_of(shown)) : shown;
}

ProgramsMissing programs_missing_now() {
    ProgramsMissing missing;
    for (const ProgramSource& source : program_sources) {
        const bool found = std::any_of(std::begin(login_path_folders), std::end(login_path_folders),
                                       [&](std::string_view folder) {
                                           const std::string path = std::string(folder) + "/" + std::string(source.name);
                                           struct stat info {};
                                           return sys_stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                                                  (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
                                       });
        if (!found) missing.add(source.program);
    }
    return missing;
}

std::optional<Place> file_place_read(const std::string& path) {
    Place place;
    place.path = path;
    if (!refusals_cpp::read_place(path, place)) return std::nullopt;
    return place;
}

ReadFacts facts_read(const std::string& folder, int folder_fd, const std::optional<Place>& file, nlink_t names,
                     const Writer& writer, Aim aim) {
    using namespace refusals_cpp;
    ReadFacts read;
    Facts& facts = read.facts;
    auto way = way_to(folder, folder_fd);
    if (way) {
        facts.way = std::move(*way);
    } else {
        // The folder alone, for the words of the facts: the way above it is
        // not known, so nothing is judged on it.
        read.whole = false;
        Place place;
        place.path = folder;
        const std::string named = folder_fd >= 0 ? "/proc/self/fd/" + std::to_string(folder_fd) : folder;
        if (!read_place(named, place)) place.flags_known = false;
        place.path = folder;
        facts.way.push_back(std::move(place));
    }
    facts.aim = aim;
    facts.file = file;
    if (facts.file && read.whole) {
        // The file as anyone else reaches it: by the folder's own path.
        facts.file->real = path_in(facts.folder().real, name_of(facts.file->path));
    }
    facts.names = names;
    facts.writer = writer.now;
    facts.writer_listed = writer.listed || writer.now.uid == 0;
    facts.at_login = writer.at_login.empty() ? writer.now.groups : writer.at_login;
    facts.first_users_group = first_users_group();
    facts.umask = umask_given();
    facts.programs_missing = programs_missing_now();
    // Every account the facts name: the owners, the users ACLs name (a
    // default ACL's too, which a new file or folder takes), the members each
    // group of theirs lists, and the user whose own group one is; each with
    // the groups of interest here it has at login (its login group, and those
    // of the facts' groups and the writer's that list it).
    std::vector<uid_t> named;
    std::vector<gid_t> groups;
    const auto of_acl = [&](const std::optional<Acl>& acl) {
        if (!acl) return;
        for (const AclEntry& e : acl->entries()) {
            if (e.tag == acl_tag::user) named.push_back(static_cast<uid_t>(e.id));
            if (e.tag == acl_tag::named_group) add_group(groups, static_cast<gid_t>(e.id));
        }
    };
    const auto of = [&](const Place& place) {
        named.push_back(place.holding.owner);
        add_group(groups, place.holding.group);
        of_acl(place.holding.acl);
        of_acl(place.default_acl);
    };
    for (const Place& place : facts.way) of(place);
    if (facts.file) of(*facts.file);
    const std::size_t of_places = groups.size();
    for (const std::vector<gid_t>* of_writer : {&facts.writer.groups, &facts.at_login}) {
        for (const gid_t group : *of_writer) add_group(groups, group);
    }
    const std::optional<Directory> found = directory_of(named, groups);
    if (!found) {
        read.stopped = true;
        return read;
    }
    const Directory& directory = *found;
    const auto user_named = [&](const std::string& name) -> std::optional<uid_t> {
        const auto at = directory.by_name.find(name);
        if (at == directory.by_name.end()) return std::nullopt;
        return at->second;
    };
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto entry = directory.groups.find(groups[k]);
        if (entry == directory.groups.end() || !entry->second) continue;
        const Directory::Group& group = *entry->second;
        if (k < of_places) facts.listed_groups.push_back(groups[k]);
        for (const std::string& member : group.members) {
            if (k < of_places) {
                if (const auto uid = user_named(member)) named.push_back(*uid);
            }
        }
        // One user's own: the login group of the account of its name, which
        // it lists alone if anyone.
        const std::optional<uid_t> own = user_named(group.name);
        const auto user = own ? directory.users.find(*own) : directory.users.end();
        const bool private_group = user != directory.users.end() && user->second && user->second->login == groups[k] &&
                                   std::all_of(group.members.begin(), group.members.end(),
                                               [&](const std::string& m) { return m == group.name; });
        if (!private_group) continue;
        facts.private_groups.push_back(groups[k]);
        if (k < of_places) named.push_back(*own);
    }
    // The groups of interest that list each name.
    std::map<std::string, std::vector<gid_t>> listing;
    for (const gid_t gid : groups) {
        const auto group = directory.groups.find(gid);
        if (group == directory.groups.end() || !group->second) continue;
        for (const std::string& member : group->second->members) add_group(listing[member], gid);
    }
    std::set<uid_t> seen{writer.now.uid, 0};
    std::vector<Person>& people = facts.people.edit();
    for (const uid_t uid : named) {
        if (!seen.insert(uid).second) continue;
        const auto entry = directory.users.find(uid);
        Person person{uid, false, {}};
        if (entry != directory.users.end() && entry->second) {
            const Directory::User& user = *entry->second;
            person.exists = true;
            person.groups.push_back(user.login);
            if (const auto in = listing.find(user.name); in != listing.end()) {
                for (const gid_t gid : in->second) add_group(person.groups, gid);
            }
        } else if (facts.file && uid == facts.file->holding.owner) {
            // An owner the system has no entry for is taken to be in its
            // file's own group, which it made the file in (as
            // rights_changed has it): what it may do there is kept, though
            // it takes no step.
            person.groups = {facts.file->holding.group};
        }
        people.push_back(std::move(person));
    }
    return read;
}

KernelSays kernel_now(const Facts& facts) {
    const auto asked = [](const std::string& path, int mode) -> std::optional<bool> {
        if (sys_faccessat(path.c_str(), mode) == 0) return true;
        if (errno == EACCES || errno == EPERM) return false;
        return std::nullopt;
    };
    KernelSays kernel;
    // Each folder above the last asked from the one above it, held open,
    // as the kernel walks its path: opening a folder asks the search of the
    // one above, so once one cannot be opened every folder below is
    // answered as a walk through it is (refused, or no answer). Asked each
    // by its whole path, a way would cost the square of its depth.
    Descriptor above;
    bool walking = true;
    std::optional<bool> below_a_cut;
    for (std::size_t k = 0; k + 1 < facts.way.size(); ++k) {
        const std::string& path = facts.way[k].path;
        if (!walking) {
            kernel.search.push_back(below_a_cut);
            continue;
        }
        if (k == 0) {
            kernel.search.push_back(asked(path, X_OK));
            above = sys_open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, Noted::plain);
        } else {
            const std::string name = name_of(path);
            std::optional<bool> answer;
            if (sys_faccessat_in(above.fd(), name.c_str(), X_OK) == 0) {
                answer = true;
            } else if (errno == EACCES || errno == EPERM) {
                answer = false;
            }
            kernel.search.push_back(answer);
            above = sys_openat(above.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, Noted::plain);
        }
        if (above.fd() < 0) {
            walking = false;
            if (errno == EACCES || errno == EPERM) below_a_cut = false;
        }
    }
    kernel.search.push_back(asked(facts.folder().path, X_OK));
    kernel.folder = asked(facts.folder().path, facts.aim == Aim::enter ? X_OK : W_OK | X_OK);
    if (facts.file && !facts.file->path.empty()) kernel.file = asked(facts.file->path, W_OK);
    return kernel;
}

NoPlan no_plan_of(const Plan& plan) { return plan.cut ? NoPlan::none_within_bounds : NoPlan::none_passes; }

Reason facts_alone(const Facts& facts, const std::string& member, NoPlan why) {
    std::string statement = "{paths} {is|are} not saved by this user";
    if (facts.file) statement += ", {it is|they are} " + refusals_cpp::described(*facts.file);
    statement += ", in " + facts.folder().path + ", " + refusals_cpp::described(facts.folder());
    switch (why) {
        case NoPlan::facts_unknown:
            statement += ", and what the system lets this user do there is not what their owners, groups, modes "
                         "and ACLs say";
            break;
        case NoPlan::none_passes:
            statement += ", and no steps anyone could take let this user's save through at once without changing "
                         "what someone else may do";
            break;
        case NoPlan::none_within_bounds:
            statement += ", and no steps weighed before the judgement's limit let this user's save through at once "
                         "without changing what someone else may do";
            break;
    }
    return refusals_cpp::deciding(member, std::move(statement), refusals_cpp::decided_by(facts));
}

std::optional<std::vector<Reason>> offered(const ReadFacts& read, const std::string& member, Told told) {
    if (read.stopped) return std::nullopt;
    const Facts& facts = read.facts;
    // Where what the kernel answers now for the writer is not what the
    // facts give it, the facts miss something the kernel reads: the
    // model does not know this set-up, and says so.
    if (!read.whole || !model_agrees(facts, kernel_now(facts))) {
        return {{facts_alone(facts, member, NoPlan::facts_unknown)}};
    }
    const Plan plan = remedied(facts, {}, [] { return interrupted(); });
    if (plan.stopped) return std::nullopt;
    if (plan.met.empty()) return {{facts_alone(facts, member, NoPlan::facts_unknown)}};
    if (plan.found) return reasons_of(facts, plan, member);
    if (told == Told::facts) return {{facts_alone(facts, member, no_plan_of(plan))}};
    std::vector<Reason> reasons = statements_of(facts, plan.met, member);
    for (Reason& reason : reasons) reason.remedy = refusals_cpp::decided_by(facts);
    // A flag no plan clears for the file's other names alone is said with
    // them as why: the file they keep would be written by those its owner
    // never gave write by name.
    for (std::size_t k = 0; k < plan.met.size(); ++k) {
        if (plan.met[k].obstacle != Obstacle::file_flagged) continue;
        const std::optional<bool> kept = refusals_cpp::flag_kept_by_other_names(facts, [] { return interrupted(); });
        if (!kept) return std::nullopt;
        if (*kept) {
            reasons[k].statement += ", and clearing the flag would let others write {it|them} through the other names";
        }
    }
    return reasons;
}

std::optional<Remover> remover_of(const std::string& folder, int folder_fd, const Holding& entry) {
    Place place;
    place.holding = entry;
    const ReadFacts read = facts_read(folder, folder_fd, place, 1, writer_now());
    if (read.stopped) return std::nullopt;
    Remover out{0, folder};
    if (!read.whole) return out;
    out.folder = read.facts.folder().real;
    for (const uid_t who : {entry.owner, read.facts.folder().holding.owner}) {
        Facts tried = read.facts;
        if (who != 0 && taken(tried, {Step::Kind::remove, who, the_file})) {
            out.who = who;
            return out;
        }
    }
    return out;
}

void offered_together(std::vector<Member>& members) {
    using namespace refusals_cpp;
    if (members.size() < 2) return;
    // Whether member `m` still has the remedies judged for it (one told the
    // facts alone has none: no order of the others' steps lets it through),
    // and whether they were judged at all (a sentence given whole was not).
    std::vector<bool> told(members.size(), false), judgeable(members.size(), false);
    for (std::size_t m = 0; m < members.size(); ++m) {
        const Member& member = members[m];
        judgeable[m] = member.facts.has_value();
        bool steps = false;
        for (std::size_t k = member.judged_from; k < member.reasons.size(); ++k) {
            const Reason& reason = member.reasons[k];
            if (reason.kind == Reason::Kind::literal && reason.remedy.steps.empty()) judgeable[m] = false;
            steps = steps || !reason.remedy.steps.empty();
        }
        told[m] = member.refused && judgeable[m] && steps;
    }
    // A step of one member's remedy as it reaches another: the writer's
    // joining or login, a save by another (of the whole set) and an install
    // (of the machine's) reach every member; what is done to a folder
    // reaches each member whose way holds that folder; what is done to a
    // file, its own member alone.
    const auto reached = [&](std::size_t from, const Step& step, std::size_t to) -> std::optional<Step> {
        if (from == to) return step;
        switch (step.kind) {
        case Step::Kind::join:
        case Step::Kind::log_in_again:
        case Step::Kind::save_instead:
        case Step::Kind::install:
            return step;
        default:
            break;
        }
        if (step.at == the_file) return std::nullopt;
        const Place& folder = members[from].facts->way[step.at];
        const Way& way = members[to].facts->way;
        for (std::size_t k = 0; k < way.size(); ++k) {
            if (way[k].device == folder.device && way[k].inode == folder.inode) {
                Step there = step;
                there.at = static_cast<At>(k);
                return there;
            }
        }
        return std::nullopt;
    };
    // Each member's steps, those of the others that reach it among them, in
    // the order `all` takes them.
    const auto steps_for = [&](const Listed& all, std::size_t m, bool& others, bool& saved_by_another) {
        std::vector<Step> steps;
        others = saved_by_another = false;
        for (const auto& [from, step] : all) {
            const std::optional<Step> there = reached(from, step, m);
            if (!there) continue;
            add_once(steps, *there);
            others = others || from != m;
            saved_by_another = saved_by_another || (from != m && step.kind == Step::Kind::save_instead);
        }
        return steps;
    };
    // The first member the steps, taken in the order of `all`, fail: a
    // member whose own remedies are offered, or that is staged, is let
    // through by all the steps together; a member told the facts alone is
    // taken from by none, and saved by nobody else, whose save of the set it
    // would refuse.
    const auto first_failed = [&](const Listed& all) -> std::optional<std::size_t> {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!judgeable[m]) continue;
            bool others = false, saved_by_another = false;
            const std::vector<Step> steps = steps_for(all, m, others, saved_by_another);
            if (!others) continue;
            const bool fails = told[m] || !members[m].refused
                                   ? checked(*members[m].facts, steps) != Unsound::none
                                   : saved_by_another ||
                                         checked(*members[m].facts, steps, Wanted::unharmed) != Unsound::none;
            if (fails) return m;
        }
        return std::nullopt;
    };
    // Whether another order of the steps may let every member through: no
    // member fails as listed but for a step taken where its actor could
    // not take it, or where it would not do what it says, name a group the
    // place does not share, act through a link someone else may put at its
    // place or drop a set-ID bit. A save still refused, or someone's access
    // changed, is what the steps leave once all are taken, in any order; a
    // member saved by another than the one its own steps ask is saved so in
    // any order too.
    const auto order_decides = [&](const Listed& all) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!judgeable[m]) continue;
            bool others = false, saved_by_another = false;
            const std::vector<Step> steps = steps_for(all, m, others, saved_by_another);
            if (!others) continue;
            const bool through = told[m] || !members[m].refused;
            if (!through && saved_by_another) return false;
            switch (checked(*members[m].facts, steps, through ? Wanted::through : Wanted::unharmed)) {
            case Unsound::still_refused:
            case Unsound::access_changed:
            case Unsound::beside_changed:
                return false;
            default:
                break;
            }
        }
        return true;
    };
    // One step as two members' remedies name it: the one reaches the
    // other's member as the other.
    const auto one_step = [&](const std::pair<std::size_t, Step>& a, const std::pair<std::size_t, Step>& b) {
        const std::optional<Step> there = reached(a.first, a.second, b.first);
        return there && *there == b.second;
    };
    // The clauses a step fails or keeps as it is taken, whatever follows.
    constexpr Promise per_step = Promise{}
                                     .without(Clause::let_through)
                                     .without(Clause::nobody_loses)
                                     .without(Clause::gains_only_opened)
                                     .without(Clause::set_ids_kept)
                                     .without(Clause::the_save_changes_nothing)
                                     .without(Clause::nothing_else_changes);
    // Each step of a told member's remedies said where `order` takes it.
    const auto said_where = [&](const Listed& order) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!told[m]) continue;
            for (std::size_t k = members[m].judged_from; k < members[m].reasons.size(); ++k) {
                Remedy& remedy = members[m].reasons[k].remedy;
                for (std::size_t i = 0; i < remedy.phrases.size() && i < remedy.steps.size(); ++i) {
                    const auto at = std::find(order.begin(), order.end(), std::make_pair(m, remedy.steps[i]));
                    remedy.phrases[i].taken_at =
                        at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin()) + 1;
                }
            }
        }
    };
    // Whether the sentence that says the steps where `order` takes them
    // lets every member through, its steps taken as it says them.
    const auto through_as_said = [&](const Listed& order) {
        said_where(order);
        std::vector<std::vector<Reason>> by_member;
        for (const Member& member : members) by_member.push_back(member.reasons);
        return !first_failed(said_steps(by_member));
    };
    // An order of the set's steps that lets every member through, as its
    // sentence says them, searched from `preferred` on, one reason's steps
    // after another: an order whose last step its actor could not take
    // then, would not do what it says, would name a group the place does not
    // share or would act through a link someone else may put at its place
    // fails so whatever follows, and is left with every order after it.
    // Bounded, so that a set no order serves is judged in bounded time: past
    // the bound, none is found.
    const auto an_order_through = [&](const Listed& all, const std::vector<std::size_t>& reason_of,
                                      const Listed& preferred) -> std::optional<Listed> {
        // The steps of one reason are said together, and so taken together:
        // each reason's, as `all` lists them, in the order `preferred` first
        // takes any of them.
        std::vector<std::vector<std::size_t>> units;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (k == 0 || reason_of[k] != reason_of[k - 1] || all[k].first != all[k - 1].first) units.emplace_back();
            units.back().push_back(k);
        }
        const auto first_taken = [&](const std::vector<std::size_t>& unit) {
            std::size_t first = preferred.size();
            for (const std::size_t k : unit) {
                const auto at = std::find(preferred.begin(), preferred.end(), all[k]);
                first = std::min(first, static_cast<std::size_t>(at - preferred.begin()));
            }
            return first;
        };
        std::stable_sort(units.begin(), units.end(),
                         [&](const auto& a, const auto& b) { return first_taken(a) < first_taken(b); });
        std::size_t checks = 0;
        Listed order;
        std::vector<bool> used(units.size(), false);
        const auto search = [&](const auto& self) -> bool {
            if (order.size() == all.size()) {
                ++checks;
                return !first_failed(order) && through_as_said(order);
            }
            for (std::size_t u = 0; u < units.size() && checks < most_order_checks; ++u) {
                if (used[u]) continue;
                used[u] = true;
                for (const std::size_t k : units[u]) order.push_back(all[k]);
                bool taken_so = true;
                for (std::size_t m = 0; m < members.size() && taken_so; ++m) {
                    const bool reaches = std::any_of(units[u].begin(), units[u].end(), [&](std::size_t k) {
                        return reached(all[k].first, all[k].second, m).has_value();
                    });
                    if (!judgeable[m] || !reaches) continue;
                    bool others = false, saved_by_another = false;
                    ++checks;
                    const std::vector<Step> steps = steps_for(order, m, others, saved_by_another);
                    taken_so = checked(*members[m].facts, steps, Wanted::unharmed, per_step) == Unsound::none;
                }
                if (taken_so && self(self)) return true;
                order.resize(order.size() - units[u].size());
                used[u] = false;
            }
            return false;
        };
        if (!search(search)) return std::nullopt;
        return order;
    };
    Listed chosen;
    for (bool again = true; again;) {
        again = false;
        Listed all;
        std::vector<std::size_t> reason_of;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!members[m].refused || !members[m].facts || !told[m]) continue;
            for (std::size_t k = members[m].judged_from; k < members[m].reasons.size(); ++k) {
                for (const Step& step : members[m].reasons[k].remedy.steps) {
                    all.emplace_back(m, step);
                    reason_of.push_back(k);
                }
            }
        }
        std::optional<std::size_t> failed = first_failed(all);
        if (failed && order_decides(all)) {
            // Taken member by member, a step one remedy shares with the next
            // (the folder's chmod) comes before the next one's own: taken in
            // an order every member's remedy keeps, it comes after them all,
            // which is the order searched first.
            const std::optional<Listed> kept = in_every_members_order(all, one_step);
            // Where none is found, the member the steps as listed fail is
            // told the facts alone, and the rest weighed again without it.
            if (std::optional<Listed> found = an_order_through(all, reason_of, kept ? *kept : all)) {
                all = std::move(*found);
                failed.reset();
            }
        }
        if (!failed) chosen = all;
        if (failed) {
            const std::size_t m = *failed;
            // Its own remedies go where they are what fails; else those of
            // every member whose steps reach it.
            const bool own = told[m];
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (!told[k]) continue;
                const bool blamed = own ? k == m : std::any_of(all.begin(), all.end(), [&](const auto& s) {
                    return s.first == k && k != m && reached(k, s.second, m).has_value();
                });
                if (!blamed) continue;
                Member& member = members[k];
                member.reasons.resize(member.judged_from);
                member.reasons.push_back(facts_alone(*member.facts, member.path, NoPlan::none_passes));
                told[k] = false;
                again = true;
            }
        }
    }
    // Each step said where the set takes it, so that the sentence says the
    // steps in that order.
    said_where(chosen);
}

}  // namespace tavrolin::core::files
