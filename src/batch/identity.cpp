/*
 * Finds the trial files of a run and gives each one a name. TrialSet::walk gathers the files whose
 * names end in a declared suffix, sorts their paths and passes them to assemble. assemble strips
 * the suffix to get a trial id and matches any declared pattern to capture subject, occasion and
 * trial. It sets aside files it cannot name: an empty stem, a pattern mismatch, or an id shared
 * with another file. TrialSource::read loads one file as samples at the format's rate, and
 * Session::group collects the named trials by subject key.
 */
#include "batch/identity.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>

#include "core/text.hpp"
#include "registry/files.hpp"

namespace tavrolin::batch::identity {

namespace {

// A refusal row is stored, and its rows' paths are the stored form every
// reader of a run's outputs already holds: bytes that are not UTF-8 read as
// U+FFFD, as in the row's source path.
std::string shown(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace

// Tries the longest suffix first, keeping ties in declared order: with ".csv" and ".raw.csv"
// declared, t1.raw.csv matches ".raw.csv". A suffix must be strictly shorter than the name, so a
// file named just ".csv" matches nothing.
std::optional<std::string> SourceFormat::matching_suffix(std::string_view file_name) const {
    std::vector<const std::string*> ordered;
    for (const std::string& suffix : suffixes) ordered.push_back(&suffix);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* suffix : ordered) {
        if (suffix->size() < file_name.size() && file_name.ends_with(*suffix)) return *suffix;
    }
    return std::nullopt;
}

std::string stem_of(std::string_view file_name, std::string_view suffix) {
    std::string_view stem = file_name.substr(0, file_name.size() - suffix.size());
    while (!stem.empty() && stem.back() == '.') stem.remove_suffix(1);
    return std::string(stem);
}

std::string TrialSource::file_name() const {
    const std::string name = path.filename().native();
    // Empty, dot and dot-dot names, and names that are not UTF-8, come back empty; assemble then
    // files them as an empty stem.
    if (name.empty() || name == "." || name == ".." || !core::is_utf8(name)) return {};
    return name;
}

std::variant<TrialRead, core::ReadError> TrialSource::read(const SourceFormat& format) const {
    std::string text;
    return read(format, text);
}

std::variant<TrialRead, core::ReadError> TrialSource::read(const SourceFormat& format, std::string& text) const {
    // Only regular files are read, so a pipe or device named like a trial
    // can neither block the run nor feed it without end.
    if (auto error = registry::files::read_regular_file_into(path.native(), text)) {
        return core::ReadError{core::ReadIo{shown(path), std::move(*error)}};
    }
    // The whole file must be UTF-8 before any column is parsed; otherwise it is reported as a
    // ReadIo error on its shown path.
    if (!core::is_utf8(text)) {
        return core::ReadError{core::ReadIo{shown(path), std::string(registry::files::not_utf8)}};
    }
    auto column = core::read_delimited_column(text, format.separator, format.force_column_index);
    if (auto* error = std::get_if<core::ReadError>(&column)) return std::move(*error);
    core::ReadColumn report = std::get<core::ReadColumn>(std::move(column));
    // Because of this order, a file that cannot be read or holds no values is refused for that
    // reason before the format's rate is looked at.
    if (report.values.empty()) return core::ReadError{core::ReadTrial{core::TrialEmpty{}}};
    // Written as a negated comparison so that a NaN rate, for which every comparison is false, is
    // refused along with zero and negative rates.
    if (!(format.sample_rate_hz > 0.0) || !std::isfinite(format.sample_rate_hz)) {
        return core::ReadError{core::ReadTrial{core::TrialNonPositiveRate{format.sample_rate_hz}}};
    }
    TrialRead read;
    // Counted without a branch per sample: a number is not finite when its
    // exponent bits are all set.
    constexpr std::uint64_t exponent = 0x7FF0000000000000ULL;
    std::size_t no_number = 0;
    for (const double sample : report.values) {
        // NaN and both infinities have every exponent bit set, so all three are counted; finite
        // values, zeros and subnormals are not.
        no_number += (std::bit_cast<std::uint64_t>(sample) & exponent) == exponent;
    }
    read.samples_carrying_no_number = no_number;
    if (format.sentinel) {
        const double sentinel = *format.sentinel;
        std::size_t matching = 0;
        for (const double sample : report.values) {
            // Only finite samples can match, so a non-finite sentinel matches none.
            matching += std::isfinite(sample) && sample == sentinel;
        }
        read.samples_matching_the_convention = matching;
    }
    read.trial.samples = std::move(report.values);
    read.trial.sample_rate_hz = format.sample_rate_hz;
    // A moved-from vector is valid but unspecified; clearing it leaves the stored report with no
    // values.
    report.values.clear();
    read.report = std::move(report);
    return read;
}

std::string UnidentifiedFile::message() const {
    // A reason that is neither a pattern mismatch nor an empty stem is read as a duplicate id.
    if (const auto* mismatch = std::get_if<PatternMismatch>(&reason)) {
        return file_name + " does not match the declared pattern " + mismatch->pattern +
               ", so this run has no name for it";
    }
    if (const auto* empty = std::get_if<EmptyStem>(&reason)) {
        return file_name + " leaves an empty trial id once its suffix " + empty->suffix +
               " and the dots before it are taken off, so this run has no name for it";
    }
    const auto& duplicate = std::get<DuplicateId>(reason);
    return file_name + " and " + duplicate.other_file + " both resolve to the trial id " +
           duplicate.trial_id + ", so neither can key a row";
}

std::string message(const WalkError& error) {
    if (std::holds_alternative<WalkNoSuffix>(error)) {
        return "a run declares which file names are trials, and this one declares none";
    }
    const auto& io = std::get<WalkIo>(error);
    return "reading " + io.path + ": " + io.error;
}

// Splits a pattern such as {subject}_{trial} into placeholders and literals. An empty pattern, a
// stray closing brace, an opening brace at the very end, an empty name, or two placeholders with
// no literal between them all give no tokens.
std::optional<std::vector<Token>> parse_pattern(std::string_view pattern) {
    if (pattern.empty()) return std::nullopt;
    std::vector<Token> tokens;
    std::string literal;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '}') return std::nullopt;
        if (c != '{') {
            literal += c;
            ++i;
            continue;
        }
        if (i + 1 == pattern.size()) return std::nullopt;
        if (!literal.empty()) {
            tokens.push_back(Literal{std::move(literal)});
            literal.clear();
        } else if (!tokens.empty() && std::holds_alternative<Placeholder>(tokens.back())) {
            return std::nullopt;
        }
        const std::size_t close = pattern.find('}', i + 1);
        const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
        std::string name(pattern.substr(i + 1, end - i - 1));
        if (name.empty()) return std::nullopt;
        tokens.push_back(Placeholder{std::move(name)});
        i = close == std::string_view::npos ? pattern.size() : close + 1;
    }
    if (!literal.empty()) tokens.push_back(Literal{std::move(literal)});
    return tokens;
}

// Each literal must appear at the current position. A placeholder takes text up to the next
// literal's first occurrence, or the rest of the stem when it comes last, and must take at least
// one character. For {subject}_{trial}, s01_t3 gives subject s01 and trial t3; s01_ fails.
std::optional<std::map<std::string, std::string>> match_pattern(const std::vector<Token>& tokens,
                                                                std::string_view stem) {
    std::map<std::string, std::string> captures;
    std::size_t at = 0;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (const auto* literal = std::get_if<Literal>(&tokens[t])) {
            if (stem.substr(at).substr(0, literal->text.size()) != literal->text) return std::nullopt;
            at += literal->text.size();
            continue;
        }
        const std::string& name = std::get<Placeholder>(tokens[t]).name;
        std::size_t end = stem.size();
        if (t + 1 < tokens.size()) {
            // Parsing never puts two placeholders side by side.
            const std::string& next = std::get<Literal>(tokens[t + 1]).text;
            end = stem.find(next, at);
            if (end == std::string_view::npos) return std::nullopt;
        }
        if (end == at) return std::nullopt;
        captures[name] = std::string(stem.substr(at, end - at));
        at = end;
    }
    if (at != stem.size()) return std::nullopt;
    return captures;
}

// Files whose names are not UTF-8 or carry no declared suffix are only counted, never kept.
std::variant<TrialSet, WalkError> TrialSet::walk(const std::filesystem::path& root,
                                                 const SourceFormat& format,
                                                 const std::optional<std::string>& pattern) {
    if (format.suffixes.empty()) return WalkError{WalkNoSuffix{}};
    std::vector<std::filesystem::path> kept;
    std::size_t without = 0;
    const auto stop = registry::files::walk_files(
        root.native(), registry::files::Revisit::pass_over,
        [&](const std::string& path, const std::string&,
            std::string_view name) -> std::optional<registry::files::WalkStop> {
            if (core::is_utf8(name) && format.matching_suffix(name)) {
                kept.emplace_back(path);
            } else {
                ++without;
            }
            return std::nullopt;
        });
    // A folder is entered once however many links lead to it, so a link back
    // up the tree or a second alias neither repeats files nor stops the run.
    if (stop) return WalkError{WalkIo{core::visible_bytes(stop->path), stop->text}};
    // Component by component, so everything under a folder "a" sorts before
    // a file "a-b.csv" beside it.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::filesystem::path& a, const std::filesystem::path& b) {
                         return a.compare(b) < 0;
                     });
    std::vector<TrialSource> sources;
    sources.reserve(kept.size());
    for (auto& path : kept) sources.push_back(TrialSource{std::move(path)});
    return assemble(std::move(sources), without, format, pattern);
}

// Files are taken in the order given, so for a repeated id the earliest file is the one the others
// are reported against.
TrialSet TrialSet::assemble(std::vector<TrialSource> kept, std::size_t files_without_declared_suffix,
                            const SourceFormat& format, const std::optional<std::string>& pattern) {
    TrialSet set;
    set.format = format;
    set.pattern = pattern;
    set.files_with_declared_suffix = kept.size();
    set.files_without_declared_suffix = files_without_declared_suffix;
    std::optional<std::vector<Token>> tokens;
    // A declared pattern that does not parse leaves no tokens, and every file then falls to a
    // pattern mismatch.
    if (pattern) tokens = parse_pattern(*pattern);

    std::set<std::string> duplicated;
    std::map<std::string, std::string> first_duplicate;  // id to the first other file named
    for (TrialSource& source : kept) {
        const std::string name = source.file_name();
        const std::string suffix = format.matching_suffix(name).value_or("");
        const std::string stem = stem_of(name, suffix);
        TrialEntry entry{std::move(source), std::nullopt, std::nullopt};
        if (stem.empty()) {
            set.unidentified.push_back({name, EmptyStem{suffix}});
            continue;
        }
        if (pattern) {
            std::optional<std::map<std::string, std::string>> captures;
            if (tokens) captures = match_pattern(*tokens, stem);
            if (!captures) {
                set.unidentified.push_back({name, PatternMismatch{*pattern}});
                continue;
            }
            // An occasion is kept only alongside a subject; a trial capture is kept either way.
            if (auto subject = captures->find("subject"); subject != captures->end()) {
                SubjectKey key{subject->second, std::nullopt};
                if (auto occasion = captures->find("occasion"); occasion != captures->end()) {
                    key.occasion = occasion->second;
                }
                entry.subject = std::move(key);
            }
            if (auto trial = captures->find("trial"); trial != captures->end()) entry.trial = trial->second;
        }
        // The first holder of an id stays in the map for the rest of the loop, so each later file
        // with that id meets it and names it as the other file.
        if (auto holder = set.trials.find(stem); holder != set.trials.end()) {
            set.unidentified.push_back({name, DuplicateId{stem, holder->second.source.file_name()}});
            duplicated.insert(stem);
            first_duplicate.emplace(stem, name);
            continue;
        }
        set.trials.emplace(stem, std::move(entry));
    }
    // The holder is removed only once every file has been seen, and it is named against the first
    // later file. For a.csv, a..csv and a...csv, the last two name a.csv and a.csv names a..csv,
    // so none of them keeps a row.
    for (const std::string& id : duplicated) {
        auto holder = set.trials.find(id);
        set.unidentified.push_back({holder->second.source.file_name(), DuplicateId{id, first_duplicate[id]}});
        set.trials.erase(holder);
    }
    // The sort is stable, so entries with the same file name keep the order in which they were
    // found.
    std::stable_sort(set.unidentified.begin(), set.unidentified.end(),
                     [](const UnidentifiedFile& a, const UnidentifiedFile& b) {
                         return a.file_name < b.file_name;
                     });
    return set;
}

std::optional<std::vector<Session>> Session::group(const TrialSet& set) {
    // Without a pattern the result is nothing rather than an empty list; with a pattern, trials
    // that captured no subject are left out.
    if (!set.pattern) return std::nullopt;
    std::map<SubjectKey, std::vector<std::string>> keyed;
    for (const auto& [id, entry] : set.trials) {
        if (entry.subject) keyed[*entry.subject].push_back(id);
    }
    std::vector<Session> sessions;
    // Sessions come out in the order of their subject keys.
    for (auto& [key, ids] : keyed) sessions.push_back({key.subject, key.occasion, std::move(ids)});
    return sessions;
}

}  // namespace tavrolin::batch::identity
