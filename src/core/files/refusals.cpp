#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/files/write_path.hpp"

// A refused member's reasons, offered only where the remedies they name,
// followed together by the users they name, pass the judgement of the facts
// read once for the member: else the owner's own save, where that passes,
// and else the facts alone, with who decides and no command that might not
// work.

namespace tavrolin::core::files {
namespace refusals_cpp {
namespace {

constexpr std::size_t most_members_judged = 64;

std::string described(const Holding& holding) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(holding.mode & 07777));
    return user_name(holding.owner) + "'s, of group " + group_name(holding.group) + " and mode " + mode +
           (holding.acl ? " with an ACL" : "");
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

// What refuses a member where no remedy passes: the facts, and who decides.
Reason facts_alone(const Facts& facts, const std::string& member) {
    const uid_t me = facts.writer.uid;
    // Who decides: the file's owner, else the folder's, else the superuser.
    uid_t decides = 0;
    if (facts.file && facts.file->holding.owner != me) {
        decides = facts.file->holding.owner;
    } else if (facts.folder.holding.owner != me) {
        decides = facts.folder.holding.owner;
    }
    Remedy remedy;
    remedy.said = "that is for " + (decides == 0 ? std::string("the superuser") : user_name(decides)) + " to decide";
    std::string statement = "{paths} {is|are} not saved by this user";
    if (facts.file) statement += ", {it is|they are} " + described(facts.file->holding);
    statement += ", in " + facts.folder.path + ", " + described(facts.folder.holding) +
                 ", and no steps anyone could take let this user's save through at once without changing what "
                 "someone else may do";
    return deciding(member, std::move(statement), std::move(remedy));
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

std::string sticky_and_not_mine(const std::string& entry, const std::string& folder, uid_t owner,
                                std::string_view act) {
    const std::string called = user_name(owner);
    return entry + " is " + called + "'s, in " + folder + ", a folder where only a file's owner may " +
           std::string(act) + " it: ask " + called + " to remove it, or " +
           std::string("write to another folder");
}

std::string not_given(const std::string& target, const struct stat& replaced, bool mode, const std::string& attribute) {
    const std::string elsewhere = "write to another folder";
    if (mode) return unkept_mode(target, replaced.st_mode);
    // Neither its owner nor anyone but the superuser can give a file these,
    // so nobody else's save could keep them.
    if (attribute.starts_with("security.") || attribute.starts_with("trusted.")) {
        return target + " has the extended attribute " + attribute +
               ", which only the superuser can give a file, so a new file of this user's cannot have "
               "it: ask the superuser to remove the attribute (setfattr -x " + attribute + "), or " + elsewhere;
    }
    return target + " has an ACL or extended attributes that a new file of this user's cannot be given, so "
                    "replacing it would change who may use it: ask its owner to replace it, or " + elsewhere;
}

Facts facts_of(const std::string& folder, const struct stat& folder_info, const std::optional<Holding>& file,
               nlink_t names, const Writer& writer) {
    Facts facts;
    facts.folder.path = folder;
    facts.folder.holding = {folder_info.st_uid, folder_info.st_gid, folder_info.st_mode & 07777, std::nullopt};
    facts.folder.holding.acl = attribute_value([&](char* to, std::size_t size) {
        return sys_getxattr(folder.c_str(), "system.posix_acl_access", to, size);
    });
    if (file) facts.file = Place{{}, *file, 0};
    facts.names = names;
    facts.writer = writer.now;
    facts.at_login = writer.at_login.empty() ? writer.now.groups : writer.at_login;
    std::vector<uid_t> named{facts.folder.holding.owner};
    if (file) named.push_back(file->owner);
    std::vector<gid_t> groups{facts.folder.holding.group};
    if (file) groups.push_back(file->group);
    for (const Place* place : {&facts.folder, facts.file ? &*facts.file : nullptr}) {
        if (place == nullptr || !place->holding.acl) continue;
        for (const AclEntry& e : acl_entries(*place->holding.acl)) {
            if (e.tag == acl_tag::user) named.push_back(static_cast<uid_t>(e.id));
            if (e.tag == acl_tag::named_group) groups.push_back(static_cast<gid_t>(e.id));
        }
    }
    // The members each group lists, so many as a refusal can judge: a group
    // of more stands for the rest by the member of it alone (see checked).
    for (const gid_t group : groups) {
        for (const uid_t member : members_of(group, refusals_cpp::most_members_judged)) named.push_back(member);
    }
    for (const uid_t uid : named) {
        if (uid == writer.now.uid || uid == 0) continue;
        const bool seen = std::any_of(facts.people.begin(), facts.people.end(), [&](const Someone& s) { return s.uid == uid; });
        if (seen) continue;
        const Account account = account_of(uid, true);
        // An owner the system has no entry for is taken to be in its file's
        // own group, which it made the file in (as rights_changed has it).
        std::vector<gid_t> groups = account.groups;
        if (!account.known && file && uid == file->owner) groups = {file->group};
        facts.people.push_back({uid, std::move(groups)});
    }
    return facts;
}

Reason not_mine(const std::string& target, const std::string& folder, const Facts& facts) {
    const uid_t owner = facts.file ? facts.file->holding.owner : facts.folder.holding.owner;
    // Asked of one who can remove it: its owner where it may still write
    // the folder, else the folder's owner, else the superuser.
    std::optional<uid_t> remover;
    for (const uid_t who : {owner, facts.folder.holding.owner}) {
        if (!remover && allowed(person_in(facts, who), facts.folder.holding, 3, true)) remover = who;
    }
    const std::string called = user_name(owner);
    Reason reason;
    reason.kind = Reason::Kind::decisive;
    reason.path = target;
    reason.statement = "{paths} {is|are} " + called + "'s, in " + folder +
                       ", a folder where only a file's owner may replace {it|them}";
    reason.remedy.said = "ask " + user_name(remover.value_or(0)) + " to remove {it|them}";
    reason.remedy.steps.push_back({Step::Kind::remove, remover.value_or(0), false, 0, 0});
    return reason;
}

std::vector<Reason> offered(const Facts& facts, std::vector<Reason> reasons, const std::string& member) {
    using namespace refusals_cpp;
    if (reasons.empty()) return reasons;
    std::vector<Step> steps;
    for (const Reason& reason : reasons) {
        // A sentence given whole names no step the judgement can take,
        // but for a flag's, which the superuser clears.
        if (reason.kind == Reason::Kind::literal && reason.remedy.steps.empty()) return reasons;
        for (const Step& step : reason.remedy.steps) add_once(steps, step);
    }
    if (checked(facts, steps) == Unsound::none) return reasons;
    const uid_t me = facts.writer.uid;
    if (facts.file && facts.file->holding.owner != me) {
        const uid_t owner = facts.file->holding.owner;
        const std::vector<Step> theirs{{Step::Kind::save_instead, owner, false, 0, 0}};
        if (checked(facts, theirs) == Unsound::none) {
            Remedy remedy;
            remedy.said = "ask " + user_name(owner) + " to save {it|them}";
            remedy.steps = theirs;
            return {deciding(member,
                             "{paths} {is|are} " + user_name(owner) +
                                 "'s, and nothing this user could be told to do lets its own save replace {it|them} "
                                 "without changing what someone may do",
                             std::move(remedy))};
        }
    }
    return {refusals_cpp::facts_alone(facts, member)};
}

void offered_together(std::vector<Member>& members) {
    using namespace refusals_cpp;
    if (members.size() < 2) return;
    // Whether member `m` still has the remedies `offered` judged for it, and
    // whether they were judged at all (a sentence given whole was not).
    std::vector<bool> told(members.size(), false), judgeable(members.size(), false);
    for (std::size_t m = 0; m < members.size(); ++m) {
        const Member& member = members[m];
        judgeable[m] = member.facts.has_value();
        for (std::size_t k = member.judged_from; k < member.reasons.size(); ++k) {
            const Reason& reason = member.reasons[k];
            if (reason.kind == Reason::Kind::literal && reason.remedy.steps.empty()) judgeable[m] = false;
        }
        told[m] = member.refused && judgeable[m];
    }
    for (bool again = true; again;) {
        again = false;
        // Every step of the set in the order its members give them, each
        // with the member whose remedy it is; each member's judged with its
        // own and those of the others that reach it: the writer's, a save by
        // another (of the whole set), and what is done to a folder it is in.
        std::vector<std::pair<std::size_t, Step>> all;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!members[m].refused || !members[m].facts) continue;
            for (std::size_t k = members[m].judged_from; k < members[m].reasons.size(); ++k) {
                for (Step step : members[m].reasons[k].remedy.steps) {
                    if (!members[m].facts->file) step.on_folder = true;
                    all.emplace_back(m, step);
                }
            }
        }
        const auto reaches = [&](std::size_t from, const Step& step, std::size_t to) {
            if (from == to) return true;
            switch (step.kind) {
            case Step::Kind::join:
            case Step::Kind::log_in_again:
            case Step::Kind::save_instead:
                return true;
            case Step::Kind::remove:
                return false;
            default:
                return step.on_folder && members[from].facts->folder.path == members[to].facts->folder.path;
            }
        };
        for (std::size_t m = 0; m < members.size() && !again; ++m) {
            if (!judgeable[m]) continue;
            std::vector<Step> steps;
            bool others = false, saved_by_another = false;
            for (const auto& [from, step] : all) {
                if (!reaches(from, step, m)) continue;
                add_once(steps, step);
                others = others || from != m;
                saved_by_another = saved_by_another || (from != m && step.kind == Step::Kind::save_instead);
            }
            if (!others) continue;
            // A member whose own remedies are offered, or that is staged, is
            // let through by all the steps together; a member told the facts
            // alone is taken from by none, and saved by nobody else, whose
            // save of the set it would refuse.
            bool fails = false;
            if (told[m] || !members[m].refused) {
                fails = checked(*members[m].facts, steps) != Unsound::none;
            } else {
                fails = saved_by_another || checked(*members[m].facts, steps, Wanted::unharmed) != Unsound::none;
            }
            if (!fails) continue;
            // Its own remedies go where they are what fails; else those of
            // every member whose steps reach it.
            const bool own = told[m];
            for (std::size_t k = 0; k < members.size(); ++k) {
                if (!told[k]) continue;
                const bool blamed = own ? k == m : std::any_of(all.begin(), all.end(), [&](const auto& s) {
                    return s.first == k && k != m && reaches(k, s.second, m);
                });
                if (!blamed) continue;
                Member& member = members[k];
                member.reasons.resize(member.judged_from);
                member.reasons.push_back(facts_alone(*member.facts, member.path));
                told[k] = false;
                again = true;
            }
        }
    }
}

}  // namespace tavrolin::core::files
