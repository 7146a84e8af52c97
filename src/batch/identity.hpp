#pragma once

// The trial files of a batch run: which files under a folder are trials, the
// trial id that keys each one's rows, the files that get no id and why, how
// one trial is read, and the sessions that group trials by subject.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/read.hpp"
#include "core/signal.hpp"

namespace tavrolin::batch::identity {

// How a run's trial files are named and read.
struct SourceFormat {
    std::vector<std::string> suffixes;  // with or without their dot
    std::optional<double> sentinel;
    std::size_t force_column_index = 0;
    double sample_rate_hz = 0.0;
    core::FieldSeparator separator = core::FieldSeparator::of_character(U',');

    // The longest declared suffix the name carries (equal lengths in
    // declaration order), strictly shorter than the name; case-sensitive.
    std::optional<std::string> matching_suffix(std::string_view file_name) const;
};

// One trial read: the trace, the reader's report (its values moved into the
// trial) and the two counts of samples that carry no measurement.
struct TrialRead {
    core::Trial trial;
    core::ReadColumn report;
    std::size_t samples_matching_the_convention = 0;
    std::size_t samples_carrying_no_number = 0;
};

struct TrialSource {
    std::filesystem::path path;

    // The last component when it is valid UTF-8, else the empty text.
    std::string file_name() const;
    std::variant<TrialRead, core::ReadError> read(const SourceFormat& format) const;
    // The same, the file's text read into `text`, whose storage a reader of
    // many trials keeps from one to the next.
    std::variant<TrialRead, core::ReadError> read(const SourceFormat& format, std::string& text) const;
};

struct SubjectKey {
    std::string subject;
    std::optional<std::string> occasion;
    auto operator<=>(const SubjectKey&) const = default;
};

struct TrialEntry {
    TrialSource source;
    std::optional<SubjectKey> subject;
    std::optional<std::string> trial;
};

struct PatternMismatch {
    std::string pattern;
};
struct DuplicateId {
    std::string trial_id;
    std::string other_file;
};
// Nothing but dots before the suffix: the trial id would be the empty text,
// which every row of an unidentified file carries.
struct EmptyStem {
    std::string suffix;
};

struct UnidentifiedFile {
    std::string file_name;
    std::variant<PatternMismatch, DuplicateId, EmptyStem> reason;

    // The sentence of the refusal row the run writes for the file.
    std::string message() const;
};

struct WalkNoSuffix {};
struct WalkIo {
    std::string path;   // the folder that could not be listed, as text
    std::string error;  // the system's description
};
using WalkError = std::variant<WalkNoSuffix, WalkIo>;
std::string message(const WalkError& error);

struct TrialSet {
    SourceFormat format;
    std::map<std::string, TrialEntry> trials;
    std::vector<UnidentifiedFile> unidentified;
    std::optional<std::string> pattern;
    std::size_t files_with_declared_suffix = 0;
    std::size_t files_without_declared_suffix = 0;

    static std::variant<TrialSet, WalkError> walk(const std::filesystem::path& root,
                                                  const SourceFormat& format,
                                                  const std::optional<std::string>& pattern);
    static TrialSet assemble(std::vector<TrialSource> kept, std::size_t files_without_declared_suffix,
                             const SourceFormat& format, const std::optional<std::string>& pattern);
};

struct Session {
    std::string subject;
    std::optional<std::string> occasion;
    std::vector<std::string> trial_ids;

    // Absent without a declared pattern.
    static std::optional<std::vector<Session>> group(const TrialSet& set);
};

struct Literal {
    std::string text;
};
struct Placeholder {
    std::string name;
};
using Token = std::variant<Literal, Placeholder>;

// The tokens of a declared pattern; absent when it is malformed.
std::optional<std::vector<Token>> parse_pattern(std::string_view pattern);
// The captures, by name, of a stem the tokens match; absent when they do not.
std::optional<std::map<std::string, std::string>> match_pattern(const std::vector<Token>& tokens,
                                                                std::string_view stem);

// The file name without its matched suffix and without trailing dots.
std::string stem_of(std::string_view file_name, std::string_view suffix);

}  // namespace tavrolin::batch::identity
