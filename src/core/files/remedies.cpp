#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// The words of a refused set: every reason any member is refused for, each
// with what the user it names can do, chosen so that the remedies followed
// once, together, let the save through. A remedy is offered only where it
// works for this writer, this file and this folder: a group the file's owner
// can give and a new file of this writer's can have, write the writer's own
// class of the file's permissions grants without changing anyone else's;
// where none would, the owner's own save is what is asked.

namespace tavrolin::core::files {
namespace remedies_cpp {
namespace {

constexpr std::string_view elsewhere = "write to another folder";
constexpr unsigned write_bit = 2;

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += k + 1 == items.size() ? " and " : ", ";
        out += items[k];
    }
    return out;
}

// `text` with "{a|b}" choosing a where `count` is one, else b, and each
// other "{name}" given by `value`; what is put in is not read again, so a
// path holding braces stays as it is.
template <class Value>
std::string filled(std::string_view text, std::size_t count, Value value) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t brace = text.find('{', at);
        const std::size_t close = brace == std::string_view::npos ? brace : text.find('}', brace);
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, brace - at));
        const std::string_view inner = text.substr(brace + 1, close - brace - 1);
        if (const std::size_t bar = inner.find('|'); bar != std::string_view::npos) {
            out.append(count == 1 ? inner.substr(0, bar) : inner.substr(bar + 1));
        } else {
            out += value(inner);
        }
        at = close + 1;
    }
    return out;
}

// The group whose members alone the folder (of status `info`, its ACL read
// through `acl_path`) grants `bits`, where `writer`, neither its owner nor
// the superuser, is refused them: a group the ACL names (before its owning
// group, which in a folder without the set-group-ID bit is often its
// owner's own), or the folder's own group, whose joining lets this user in
// as the kernel judges it. None where joining one group would not.
std::optional<gid_t> group_that_may(const std::string& acl_path, const struct stat& info, mode_t bits,
                                    const Someone& writer) {
    if (writer.uid == info.st_uid || writer.uid == 0) return std::nullopt;
    Holding folder{info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt};
    folder.acl = attribute_value([&](char* to, std::size_t size) {
        return sys_getxattr(acl_path.c_str(), "system.posix_acl_access", to, size);
    });
    std::vector<gid_t> candidates;
    if (folder.acl) {
        for (const AclEntry& e : acl_entries(*folder.acl)) {
            if (e.tag == acl_tag::named_group) candidates.push_back(static_cast<gid_t>(e.id));
        }
    }
    candidates.push_back(info.st_gid);
    const unsigned wanted = (bits >> 3) & 7;  // as an entry's permission
    for (const gid_t group : candidates) {
        if (writer.in(group)) continue;
        Someone joined = writer;
        joined.groups.push_back(group);
        if (allowed(joined, folder, wanted, true)) return group;
    }
    return std::nullopt;
}

// Logging in again, where the databases already give the writer `group`
// (added since it logged in), else being added to it first.
Remedy joining(gid_t group, std::string_view act, const Writer& writer) {
    Remedy remedy;
    remedy.joins = group;
    const bool added = std::find(writer.at_login.begin(), writer.at_login.end(), group) != writer.at_login.end();
    remedy.steps.push_back(added ? Step{Step::Kind::log_in_again, writer.now.uid, false, 0, group}
                                 : Step{Step::Kind::join, 0, false, 0, group});
    remedy.said = added ? "log in again (this user was added to group " + group_name(group) + " after logging in)"
                        : "ask for this user to be added to group " + group_name(group) + ", whose members may " +
                              std::string(act) + ", then log in again";
    return remedy;
}

// "chmod g+wx" and the like: the one class of `bits`, the write before the
// search.
std::string chmod_adding(mode_t bits) {
    const bool group = (bits & S_IRWXG) != 0;
    const mode_t each = group ? bits >> 3 : bits;
    return std::string("chmod ") + (group ? "g+" : "o+") + ((each & S_IWOTH) != 0 ? "w" : "") +
           ((each & S_IXOTH) != 0 ? "x" : "");
}

// `whom`, the owner, asked for `right`: `bits` added to the folder's or the
// file's permissions, said where they are not the class the writer meets it
// through (`natural`), which is what a plain asking for write is taken for.
Remedy asking(uid_t whom, std::string_view right, bool on_folder, mode_t bits, mode_t natural) {
    Remedy remedy;
    remedy.said = "ask " + user_name(whom) + " for " + std::string(right);
    if (bits != natural) remedy.command = chmod_adding(bits);
    remedy.targeted = true;
    remedy.steps.push_back({Step::Kind::add_bits, whom, on_folder, bits, 0});
    return remedy;
}

Remedy own(std::string_view right, std::string_view bits, uid_t writer, bool on_folder) {
    Remedy remedy;
    remedy.said = "give its owner, this user, " + std::string(right);
    remedy.command = "chmod " + std::string(bits);
    remedy.targeted = true;
    const mode_t added = (bits.find('w') != std::string_view::npos ? S_IWUSR : 0) |
                         (bits.find('x') != std::string_view::npos ? S_IXUSR : 0);
    remedy.steps.push_back({Step::Kind::add_bits, writer, on_folder, added, 0});
    return remedy;
}

Remedy their_save(uid_t owner) {
    Remedy remedy;
    remedy.said = "ask " + user_name(owner) + " to save {it|them}";
    remedy.steps.push_back({Step::Kind::save_instead, owner, false, 0, 0});
    return remedy;
}

// What the replacement makes of a file so held: the writer's, the rest kept.
Holding replaced_by(const Holding& holding, uid_t writer) {
    Holding after = holding;
    after.owner = writer;
    return after;
}

// The group a new file of `writer` takes in the folder of status `folder`,
// before it is given any.
bool group_given_in(gid_t group, const struct stat& folder, const Someone& writer) {
    if (writer.uid == 0 || writer.in(group)) return true;
    return (folder.st_mode & S_ISGID) != 0 && folder.st_gid == group;
}

// What gives a file of group `group` (of `owner`, in the folder of status
// `folder`) a group a new file of `writer` can have, and the group it
// then has; none where no group works. The owner gives the file a group it
// is in; a new file has a group its writer is in, or the one a
// set-group-ID folder gives it, which its owner can set.
std::optional<std::pair<Remedy, gid_t>> group_for(const Holding& holding, const Account& owner,
                                                  const std::string& folder_path, const struct stat& folder,
                                                  const Someone& writer) {
    const auto owner_in = [&](gid_t group) {
        if (holding.owner == 0 || group == holding.group) return true;
        return std::find(owner.groups.begin(), owner.groups.end(), group) != owner.groups.end();
    };
    const Account holder = account_of(folder.st_uid, true);
    const auto folder_takes = [&](gid_t group) {
        if (folder.st_uid == 0 || group == folder.st_gid) return true;
        return std::find(holder.groups.begin(), holder.groups.end(), group) != holder.groups.end();
    };
    const bool setgid = (folder.st_mode & S_ISGID) != 0;
    std::optional<gid_t> chosen;
    bool folder_needed = false;
    // A group both are in, the folder's first: the writer's new file can
    // be given it, and the folder's part is for the files made there later.
    if (owner_in(folder.st_gid) && writer.in(folder.st_gid)) chosen = folder.st_gid;
    for (const gid_t group : writer.groups) {
        if (!chosen && owner_in(group) && group != holding.group) chosen = group;
    }
    if (!chosen) {
        // None shared: the writer's new file can only take the group from
        // the folder, set-group-ID.
        folder_needed = true;
        if (owner_in(folder.st_gid)) {
            chosen = folder.st_gid;
        } else if (folder_takes(holding.group)) {
            chosen = holding.group;
        } else {
            return std::nullopt;
        }
    }
    const gid_t group = *chosen;
    const bool folder_has_it = setgid && folder.st_gid == group;
    const bool folder_part = !folder_has_it && (folder_needed || folder_takes(group));
    const std::string named = group_name(group);
    Remedy remedy;
    if (folder_part) remedy.folder = folder_path;
    std::string folder_words;
    if (folder_part) {
        folder_words = folder.st_gid == group ? "make {folder} set-group-ID (chmod g+s)"
                                              : "give {folder} group " + named +
                                                    " and make it set-group-ID (chgrp " + named + ", chmod g+s)";
        folder_words += ", so that new files there take it";
    }
    const std::string whose = user_name(holding.owner);
    if (group == holding.group) {
        remedy.said = "ask " + user_name(folder.st_uid) + " to " + folder_words;
    } else {
        remedy.said = "ask " + whose + " to give {it|them} group " + named + " (chgrp " + named + ")";
        if (folder_part) {
            remedy.said += ", and " + (folder.st_uid == holding.owner ? std::string("to ")
                                                                       : user_name(folder.st_uid) + " to ") +
                           folder_words;
        }
    }
    // A folder made in a lab's folder (one whose default ACL shares what is
    // made there) takes its maker's group, so each later one would need the
    // same remedy: the lab's folder's bit, where its owner can set it and it
    // changes nobody's access to it, settles them all at once.
    const std::string parent = folder_of(folder_path);
    struct stat above {};
    const bool shared = folder_part && !parent.empty() && parent != folder_path &&
                        sys_stat(parent.c_str(), &above) == 0 &&
                        ((above.st_mode & S_ISGID) == 0 || above.st_gid != group) &&
                        attribute_value([&](char* to, std::size_t size) {
                            return sys_getxattr(parent.c_str(), "system.posix_acl_default", to, size);
                        }).has_value();
    if (shared) {
        Facts facts = facts_of(parent, above, std::nullopt, 1, Writer{writer, {}});
        facts.passed_through = true;
        std::vector<Step> steps;
        if (above.st_gid != group) steps.push_back({Step::Kind::change_group, above.st_uid, true, 0, group});
        steps.push_back({Step::Kind::set_group_id, above.st_uid, true, 0, 0});
        if (checked(facts, steps) == Unsound::none) {
            remedy.later = parent;
            remedy.said += ", and " +
                           (above.st_uid == folder.st_uid ? std::string("to ") : user_name(above.st_uid) + " to ") +
                           (above.st_gid == group ? std::string("make {later} set-group-ID (chmod g+s)")
                                                  : "give {later} group " + named +
                                                        " and make it set-group-ID (chgrp " + named + ", chmod g+s)") +
                           ", so that folders made there later take it too";
        }
    }
    if (group != holding.group) remedy.steps.push_back({Step::Kind::change_group, holding.owner, false, 0, group});
    if (folder_part && folder.st_gid != group) {
        remedy.steps.push_back({Step::Kind::change_group, folder.st_uid, true, 0, group});
    }
    if (folder_part) remedy.steps.push_back({Step::Kind::set_group_id, folder.st_uid, true, 0, 0});
    return std::pair(remedy, group);
}

Reason rights_said(const std::string& target, uid_t owner, const std::string& changes) {
    const std::string name = user_name(owner);
    Reason reason;
    reason.kind = Reason::Kind::decisive;
    reason.path = target;
    reason.statement = "{paths} {is|are} " + name + "'s, and replacing {it|them} would make {it|them} this user's and " +
                       changes;
    reason.remedy = their_save(owner);
    return reason;
}

// The reasons said alike merged: the files of reasons with one statement
// and one remedy said together.
struct Said {
    const Reason* first;
    std::vector<std::string> paths;
};

std::string statement_of(const Said& said) {
    const Reason& reason = *said.first;
    if (reason.kind == Reason::Kind::literal) return reason.statement;
    return filled(reason.statement, said.paths.size(), [&](std::string_view name) {
        if (name == "paths") return listed(said.paths);
        if (name == "member") return reason.member;
        return std::string("{") + std::string(name) + "}";
    });
}

// The remedy as said for `count` files; `each`: said after several
// statements, whose files and folders it all acts on.
std::string remedy_of(const Remedy& remedy, std::size_t count, bool each) {
    std::string out = filled(remedy.said, count, [&](std::string_view name) {
        if (name == "folder") return remedy.folder;
        if (name == "later") return remedy.later;
        return std::string("{") + std::string(name) + "}";
    });
    if (each) out += count == 2 ? " on both" : " on each";
    if (!remedy.command.empty()) out += " (" + remedy.command + ")";
    return out;
}

}  // namespace
}  // namespace remedies_cpp

Writer writer_now() {
    Writer writer{this_writer(), {}};
    if (writer.now.uid != 0) writer.at_login = account_of(writer.now.uid, true).groups;
    return writer;
}

Reason flagged_file(const std::string& target, int flags) {
    Reason reason;
    reason.kind = Reason::Kind::decisive;
    reason.path = target;
    reason.statement = "{paths} {is|are}" + std::string((flags & FS_IMMUTABLE_FL) != 0 ? " immutable" : " append-only") +
                       ", so {it is|they are} not replaced";
    const std::string said = clear_the_flag(flags);
    const std::size_t bracket = said.rfind(" (");
    reason.remedy.said = said.substr(0, bracket);
    reason.remedy.command = said.substr(bracket + 2, said.size() - bracket - 3);
    reason.remedy.steps.push_back({Step::Kind::clear_flags, 0, false, 0, 0});
    return reason;
}

Reason cleared_by_the_superuser(const std::string& sentence) {
    Reason reason = literal_reason(sentence);
    reason.remedy.steps.push_back({Step::Kind::clear_flags, 0, false, 0, 0});
    return reason;
}

Reason literal_reason(const std::string& sentence) {
    Reason reason;
    reason.statement = sentence;
    const std::string tail = ", or " + std::string(remedies_cpp::elsewhere);
    if (reason.statement.ends_with(tail)) reason.statement.resize(reason.statement.size() - tail.size());
    return reason;
}

Remedy let_in(const std::string& acl_path, const struct stat& info, mode_t bits, std::string_view act,
              std::string_view right, std::string_view own, const Writer& writer) {
    using namespace remedies_cpp;
    if (const auto group = group_that_may(acl_path, info, bits, writer.now)) return joining(*group, act, writer);
    if (info.st_uid == writer.now.uid) return remedies_cpp::own(right, own, writer.now.uid, true);
    // What asking for it is taken for: the bit of the class the writer
    // meets the folder through.
    const mode_t bit = (own.find('w') != std::string_view::npos ? S_IWOTH : 0) |
                       (own.find('x') != std::string_view::npos ? S_IXOTH : 0);
    const mode_t natural = writer.now.in(info.st_gid) ? bit << 3 : bit;
    // Where an ACL's mask keeps out an entry that would let the writer in,
    // the group's bits, which are the mask, are what is asked for.
    Holding folder{info.st_uid, info.st_gid, info.st_mode & 07777, std::nullopt};
    folder.acl = attribute_value([&](char* to, std::size_t size) {
        return sys_getxattr(acl_path.c_str(), "system.posix_acl_access", to, size);
    });
    const unsigned wanted = (bits >> 3) & 7;
    if (folder.acl && natural != (bit << 3) && !allowed(writer.now, bits_added(folder, natural), wanted, true) &&
        allowed(writer.now, bits_added(folder, bit << 3), wanted, true)) {
        return asking(info.st_uid, right, true, bit << 3, natural);
    }
    // Where no class's bit lets the writer in (an ACL entry of its own, or
    // one of its group's, decides), no command is offered: the owner decides.
    if (!allowed(writer.now, bits_added(folder, natural), wanted, true)) {
        Remedy decides;
        decides.said = "that is for " + user_name(info.st_uid) + " to decide";
        return decides;
    }
    return asking(info.st_uid, right, true, natural, natural);
}

std::string remedy_words(const Remedy& remedy) { return remedies_cpp::remedy_of(remedy, 1, false); }

Reason no_new_file(const std::string& member, const std::string& folder, const Writer& writer) {
    Reason reason;
    reason.kind = Reason::Kind::folder;
    reason.path = folder;
    reason.member = member;
    reason.statement = "{member} is not written, as this user may not create files in " + folder;
    struct stat info {};
    if (sys_stat(folder.c_str(), &info) != 0) {
        reason.remedy = remedies_cpp::asking(0, "write permission", true, S_IWOTH, S_IWOTH);
        return reason;
    }
    reason.remedy = let_in(folder, info, S_IWGRP | S_IXGRP, "create files in it", "write permission", "u+w", writer);
    return reason;
}

std::optional<Reason> rights_reason(const std::string& target, const Holding& before, const Holding& after) {
    const std::string changes = rights_changed(before, after, this_writer(), account_of(before.owner, true));
    if (changes.empty()) return std::nullopt;
    return remedies_cpp::rights_said(target, before.owner, changes);
}

std::optional<std::string> rights_change(const std::string& target, const Holding& before, const Holding& after) {
    auto reason = rights_reason(target, before, after);
    if (!reason) return std::nullopt;
    return said({std::move(*reason)});
}

std::vector<Reason> file_reasons(const std::string& target, const Holding& holding, const struct stat& folder,
                                 bool may_write, bool group_given, const Remedy* joined, const Writer& writer) {
    using namespace remedies_cpp;
    Someone prospective = writer.now;
    if (joined && joined->joins) prospective.groups.push_back(*joined->joins);
    const Account owner = account_of(holding.owner, true);
    Holding remedied = holding;
    std::vector<Reason> reasons;
    const auto file_reason = [&](std::string statement, Remedy remedy) {
        Reason reason;
        reason.kind = Reason::Kind::file;
        reason.path = target;
        reason.statement = std::move(statement);
        reason.remedy = std::move(remedy);
        reasons.push_back(std::move(reason));
    };
    const std::string whose = "{paths} {is|are} " + user_name(holding.owner) + "'s";
    // Whether the remedies so far decide the rights: an ACL whose entries no
    // chmod reaches leaves the owner to give write as it sees fit.
    bool judged = true;
    if (!may_write) {
        const Someone at_login{writer.now.uid, writer.at_login};
        if (writer.now.uid == holding.owner) {
            file_reason("{paths} {is|are} read-only, so {it is|they are} not replaced",
                        own("write permission", "u+w", writer.now.uid, false));
            remedied.mode |= S_IWUSR;
        } else if (joined && joined->joins && (rights_of(prospective, holding) & remedies_cpp::write_bit) != 0) {
            file_reason(whose + ", and this user may not write {it|them}, so {it is|they are} not replaced", *joined);
        } else if (!writer.at_login.empty() && (rights_of(at_login, holding) & remedies_cpp::write_bit) != 0) {
            // The file's own group where that is what the login adds, else
            // the first group it adds.
            gid_t group = holding.group;
            if (!at_login.in(group) || writer.now.in(group)) {
                for (const gid_t added : writer.at_login) {
                    if (writer.now.in(added)) continue;
                    group = added;
                    break;
                }
            }
            file_reason(whose + ", and this user may not write {it|them}, so {it is|they are} not replaced",
                        joining(group, "write it", writer));
            prospective = at_login;
        } else {
            // The writer's own class of the permissions: the group's where
            // it is in the file's group, else the others'; where an ACL
            // decides, its mask may be what keeps the writer's entry out.
            const mode_t natural = prospective.in(holding.group) ? S_IWGRP : S_IWOTH;
            mode_t bits = natural;
            remedied = bits_added(holding, bits);
            judged = (rights_of(prospective, remedied) & remedies_cpp::write_bit) != 0;
            if (!judged && holding.acl && natural != S_IWGRP) {
                bits = S_IWGRP;
                remedied = bits_added(holding, bits);
                judged = (rights_of(prospective, remedied) & remedies_cpp::write_bit) != 0;
            }
            if (!judged) remedied = holding;
            file_reason(whose + ", and this user may not write {it|them}, so {it is|they are} not replaced",
                        asking(holding.owner, "write permission", false, judged ? bits : natural, natural));
        }
    }
    // A set-group-ID bit stays only on a file of a group its writer is in:
    // whatever group a folder gives the new file, the kernel takes the bit
    // from any other writer's, so the owner's own save is what keeps it.
    if ((holding.mode & S_ISGID) != 0 && prospective.uid != 0 && !prospective.in(holding.group)) {
        Reason reason = literal_reason(unkept_mode(target, holding.mode));
        reason.remedy.steps.push_back({Step::Kind::save_instead, holding.owner, false, 0, 0});
        return {reason};
    }
    if (!group_given && !group_given_in(holding.group, folder, prospective)) {
        const bool later = std::find(writer.at_login.begin(), writer.at_login.end(), holding.group) !=
                           writer.at_login.end();
        std::optional<std::pair<Remedy, gid_t>> given;
        if (later) {
            given = std::pair(joining(holding.group, "", writer), holding.group);
            prospective.groups.push_back(holding.group);
        } else {
            given = group_for(holding, owner, folder_of(target), folder, prospective);
        }
        if (!given) {
            // No group the owner can give makes it one a new file of this
            // user's can have: the owner's own save keeps it.
            Reason reason;
            reason.kind = Reason::Kind::decisive;
            reason.path = target;
            reason.statement = "{paths} {belongs|belong} to group " + group_name(holding.group) +
                               ", which this user is not in and no new file of this user's can be given, so {it "
                               "is|they are} not replaced";
            reason.remedy = their_save(holding.owner);
            return {reason};
        }
        Reason reason;
        reason.kind = Reason::Kind::group;
        reason.path = target;
        reason.statement = "{paths} {belongs|belong} to group " + group_name(holding.group) +
                           ", which this user is not in, so {a new file|new files} could not be given it";
        reason.remedy = given->first;
        reasons.push_back(std::move(reason));
        remedied.group = given->second;
    }
    // What decides whatever else is done comes first, alone: a replacement
    // that, with every remedy above followed, would still change who may use
    // the file is the owner's to make.
    if (judged) {
        // A right the writer has now is not said as given, though the
        // group a remedy would give the file is one that lacks it.
        const std::string changes = rights_changed(remedied, replaced_by(remedied, writer.now.uid), prospective, owner,
                                                   rights_of(writer.now, holding));
        if (!changes.empty()) return {rights_said(target, holding.owner, changes)};
    }
    // Said, and followed, in the order of the judgement's table of
    // obstacles: the group a new file cannot be given before the write the
    // file refuses.
    const auto place = [](const Reason& reason) {
        const Obstacle met = reason.kind == Reason::Kind::group ? Obstacle::group_not_given : Obstacle::file_closed;
        return std::find(std::begin(obstacle_order), std::end(obstacle_order), met) - std::begin(obstacle_order);
    };
    std::stable_sort(reasons.begin(), reasons.end(),
                     [&](const Reason& a, const Reason& b) { return place(a) < place(b); });
    // Write asked once the file has another group is no longer through the
    // class the writer meets it by now: the bits judged are said.
    const bool regrouped = std::any_of(reasons.begin(), reasons.end(), [](const Reason& r) {
        return std::any_of(r.remedy.steps.begin(), r.remedy.steps.end(),
                           [](const Step& s) { return s.kind == Step::Kind::change_group && !s.on_folder; });
    });
    for (Reason& reason : reasons) {
        if (!regrouped || reason.kind != Reason::Kind::file || !reason.remedy.command.empty()) continue;
        for (const Step& step : reason.remedy.steps) {
            if (step.kind == Step::Kind::add_bits) reason.remedy.command = chmod_adding(step.bits);
        }
    }
    return reasons;
}

std::string unchangeable_file(const std::string& target, int flags) {
    return target + flagged(flags) + ", so it is not replaced: " + clear_the_flag(flags) + ", or " +
           std::string(remedies_cpp::elsewhere);
}

std::string unchangeable_folder(const std::string& folder, int flags) {
    return folder + flagged(flags) + ", so no file is renamed into it or removed from it: " +
           clear_the_flag(flags) + ", or " + std::string(remedies_cpp::elsewhere);
}

std::string flagged(int flags) { return (flags & FS_IMMUTABLE_FL) != 0 ? " is immutable" : " is append-only"; }

std::string flags_unseen(const std::string& target) {
    return target + " is left as it is, since this user may not read it and so cannot tell whether it is "
                    "append-only or immutable: ask its owner for read permission, or " +
           std::string(remedies_cpp::elsewhere);
}

std::string mount_point(const std::string& target) {
    return target + " is a mount point, which a new file cannot be renamed over: unmount what is mounted there, "
                    "or " + std::string(remedies_cpp::elsewhere);
}

std::string looping(const std::string& link) {
    return link + " is a link that leads round in a loop of links, so nothing is written through it: point it "
                  "at a folder or a file, or " + std::string(remedies_cpp::elsewhere);
}

std::string unkept_mode(const std::string& target, mode_t mode) {
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode & 07777));
    return target + " has mode " + shown + ", which a new file of this user's cannot be given: ask its owner to "
                    "replace it, or " + std::string(remedies_cpp::elsewhere);
}

// A second name keeps the earlier content where the named file is given a
// copy of its own; removing the other names would lose theirs. Only a copy
// its owner (or the superuser) makes keeps its owner, and one kept by cp -a
// keeps its group, mode and ACL too: anyone else's copy, or a plain one,
// would take rights away as a replacement would.
std::string more_names(const std::string& target, nlink_t names, uid_t owner) {
    constexpr std::string_view how = "make it a file of its own (copy it with cp -a, then move the copy over it)";
    const uid_t me = ::geteuid();
    const std::string who = me == owner || me == 0 ? std::string() : "ask " + user_name(owner) + " to ";
    return target + " has " + std::to_string(names) +
           " names, and replacing it would leave the other names holding the earlier content: " + who +
           std::string(how) + ", or " + std::string(remedies_cpp::elsewhere);
}

std::string clear_the_flag(int flags) {
    const std::string command = (flags & FS_IMMUTABLE_FL) != 0 ? "chattr -i" : "chattr -a";
    // Only the superuser (CAP_LINUX_IMMUTABLE) clears either flag.
    return std::string(::geteuid() == 0 ? "clear the flag (" : "ask the superuser to clear the flag (") + command +
           ")";
}

std::string said(const std::vector<Reason>& reasons) {
    using namespace remedies_cpp;
    // Reasons said alike as one: the same statement and remedy, over files.
    // A folder's reason is said once, whichever member met it first.
    std::vector<Said> merged;
    for (const Reason& reason : reasons) {
        const auto alike = [&](const Said& s) {
            const Reason& other = *s.first;
            if (other.kind != reason.kind || other.statement != reason.statement) return false;
            if (reason.kind == Reason::Kind::folder) return other.path == reason.path;
            // A whole sentence met by several members (a flagged folder's)
            // is said once.
            return reason.kind == Reason::Kind::literal || other.remedy.key() == reason.remedy.key();
        };
        const auto found = std::find_if(merged.begin(), merged.end(), alike);
        if (found == merged.end()) {
            merged.push_back({&reason, {reason.path}});
        } else if (reason.kind != Reason::Kind::folder &&
                   std::find(found->paths.begin(), found->paths.end(), reason.path) == found->paths.end()) {
            found->paths.push_back(reason.path);
        }
    }
    // Then by remedy: each remedy said once, after every statement it
    // answers, naming what it acts on where that is more than one
    // statement's. What decides, whatever else is done, is said first.
    struct Block {
        std::vector<const Said*> statements;
        std::vector<std::string> targets;
    };
    std::vector<Block> blocks;
    for (const bool deciding : {true, false}) {
        for (const Said& s : merged) {
            const Reason::Kind kind = s.first->kind;
            if ((kind == Reason::Kind::literal || kind == Reason::Kind::decisive) != deciding) continue;
            const auto same = [&](const Block& b) {
                return kind != Reason::Kind::literal && b.statements.front()->first->kind != Reason::Kind::literal &&
                       b.statements.front()->first->remedy.key() == s.first->remedy.key();
            };
            auto block = std::find_if(blocks.begin(), blocks.end(), same);
            if (block == blocks.end()) {
                blocks.push_back({});
                block = blocks.end() - 1;
            }
            block->statements.push_back(&s);
            for (const std::string& path : s.paths) {
                if (std::find(block->targets.begin(), block->targets.end(), path) == block->targets.end()) {
                    block->targets.push_back(path);
                }
            }
        }
    }
    std::string out;
    for (const Block& block : blocks) {
        if (!out.empty()) out += "; ";
        for (std::size_t k = 0; k < block.statements.size(); ++k) {
            out += (k > 0 ? "; " : "") + statement_of(*block.statements[k]);
        }
        const Said& first = *block.statements.front();
        if (first.first->kind == Reason::Kind::literal) continue;
        const bool named = first.first->remedy.targeted && block.statements.size() > 1;
        out += ": " + remedy_of(first.first->remedy, block.targets.size(), named);
    }
    return out + ", or " + std::string(elsewhere);
}

}  // namespace tavrolin::core::files
