#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "conformance.hpp"
#include "core/files/write_path.hpp"
#include "core/text.hpp"

// The facts of a save read as the write path reads them for a refusal: the
// writer as writer_now() sees it, the file as staging looks at it (its
// status, ACL and flags by its path), then facts_read and the kernel's
// answers kernel_now() compares with the model; and the sentence a refusal
// gives for a plan found on them. Under the write path's own header, whose
// raw calls are poisoned: the universes are made and the kernel asked
// elsewhere.

namespace tavrolin::test_support::conformance {

WriterSeen writer_seen() {
    const core::files::Writer writer = core::files::writer_now();
    return {writer.now, writer.at_login, writer.listed};
}

FactsSeen facts_seen(const std::string& folder, const std::string& file, Aim aim, const WriterSeen& writer) {
    using namespace core::files;
    FactsSeen seen;
    std::optional<Place> replaced;
    nlink_t names = 1;
    seen.file_seen = true;
    if (!file.empty()) {
        struct stat info{};
        if (sys_lstat(file.c_str(), &info) == 0) {
            replaced = file_place_read(file);
            seen.file_seen = replaced.has_value();
            names = info.st_nlink;
        } else if (errno != ENOENT) {
            seen.file_seen = false;
        }
    }
    const ReadFacts read =
        facts_read(folder, -1, replaced, names, Writer{writer.now, writer.at_login, writer.listed}, aim);
    seen.facts = read.facts;
    seen.whole = read.whole && seen.file_seen;
    seen.kernel_agrees = model_agrees(read.facts, kernel_now(read.facts));
    return seen;
}

Worded worded(const core::files::Facts& facts, const core::files::Plan& plan, const std::string& member) {
    using namespace core::files;
    const std::vector<Reason> reasons = reasons_of(facts, plan, member);
    Worded out;
    // As it is printed: each byte of a name shown.
    out.sentence = core::visible_bytes(said(reasons));
    // A remedy said after several statements is taken once.
    const Remedy* last = nullptr;
    for (const Reason& reason : reasons) {
        if (last != nullptr && last->key() == reason.remedy.key() && last->steps == reason.remedy.steps) continue;
        last = &reason.remedy;
        out.steps.insert(out.steps.end(), reason.remedy.steps.begin(), reason.remedy.steps.end());
    }
    return out;
}

std::string command_text(const core::files::Facts& facts, const core::files::Step& step) {
    return core::files::command_of(facts, step);
}

}  // namespace tavrolin::test_support::conformance
