// The delimited force-file reader: the separator and the column come from
// the first bytes, the text is the rest. Now and then the text goes through
// a file and the batch engine's trial reader, which must agree with it.

#include <sys/stat.h>

#include <fstream>

#include "batch/identity.hpp"
#include "core/read.hpp"
#include "core/refusal.hpp"
#include "input.hpp"
#include "core/text.hpp"

namespace {

using namespace tavrolin;

// Takes one byte and picks among eight cases; cases 6 and 7 both take three more bytes and build a
// code point from them, so those two eighths of the inputs reach any separator character.
core::FieldSeparator separator_of(fuzz::Input& in) {
    switch (in.byte() % 8) {
        case 0: return core::FieldSeparator::of_whitespace();
        case 1: return core::FieldSeparator::of_one_per_row();
        case 2: return core::FieldSeparator::of_character(U',');
        case 3: return core::FieldSeparator::of_character(U'\t');
        case 4: return core::FieldSeparator::of_character(U';');
        case 5: return core::FieldSeparator::of_character(U' ');
        default: {
            // Any scalar value, the surrogates excepted.
            std::uint32_t bits = 0;
            // The three bytes are read big-endian, so bytes 0x00, 0xD8, 0x05 give 0xD805 before
            // the reduction below.
            for (int i = 0; i < 3; ++i) bits = (bits << 8) | in.byte();
            char32_t c = static_cast<char32_t>(bits % 0x110000);
            // A surrogate is replaced rather than drawn again, so every choice uses the same
            // number of bytes: 0xD805 lands here and becomes é.
            if (c >= 0xD800 && c <= 0xDFFF) c = U'\u00e9';
            return core::FieldSeparator::of_character(c);
        }
    }
}

}  // namespace

// The input is read in a fixed order: separator, column, route, then the text. For example, bytes
// 02 01 F1 followed by "a,1\n" give a comma separator, column 1 and the file route, with "a,1\n"
// as the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const core::FieldSeparator separator = separator_of(in);
    // One byte taken modulo 4, so the column is 0 to 3.
    const std::size_t column = in.below(4);
    // 0xF1: through a regular file; 0xF2: a pipe by that name; 0xF3: a link
    // to a device. Neither of the last two may be read, nor block.
    const std::uint8_t through = in.byte();
    const std::string_view text = in.rest();

    // Any bytes at all, even ones that are not UTF-8, must come out of the lossy form as UTF-8.
    const std::string lossy = core::lossy_utf8(text);
    FUZZ_EXPECT(core::is_utf8(lossy), "a lossy form is not UTF-8");
    fuzz::expect_sentence(separator.label(), "a separator's label");

    // The result holds either a ReadError or a ReadColumn, and each branch checks what a caller
    // would be shown.
    auto read = core::read_delimited_column(text, separator, column);
    if (auto* error = std::get_if<core::ReadError>(&read)) {
        fuzz::expect_sentence(core::message(*error), "a read error's message");
        const core::Refusal refusal = core::refusal_from(*error);
        fuzz::expect_sentence(refusal.message, "a read refusal's message");
    } else {
        const core::ReadColumn& column_read = std::get<core::ReadColumn>(read);
        FUZZ_EXPECT(!column_read.values.empty(), "a column read without values");
        FUZZ_EXPECT(column_read.rows_read == column_read.values.size(), "rows and values differ");
        FUZZ_EXPECT(column_read.column_index == column, "another column was read");
        // The row must hold more columns than the index, so column 3 needs at least four columns
        // per row.
        FUZZ_EXPECT(column_read.columns_per_row > column, "the last row lacks the column");
        FUZZ_EXPECT(column_read.blank_lines_between_samples <= column_read.blank_lines_skipped,
                    "more blank lines between samples than were skipped");
        // A count above zero must come with the first such line's position, and a count of zero
        // must come without one.
        FUZZ_EXPECT((column_read.blank_lines_between_samples > 0) ==
                        column_read.first_blank_line_between_samples.has_value(),
                    "a count of blank lines between samples without the first one's line");
        if (const auto moved = core::blank_lines_moved_samples(column_read)) {
            fuzz::expect_sentence(*moved, "the warning of blank lines between samples");
        }
    }

    // A last line of non-ASCII white space takes the reader off its ASCII
    // path and adds one blank line, and nothing else.
    {
        // The text is copied, so the file checks below still see the unchanged text.
        std::string widened(text);
        // The newline is added only when it is missing, so the no-break space, U+00A0 in UTF-8,
        // always stands on a line of its own instead of joining the last row.
        if (!widened.ends_with('\n')) widened += '\n';
        widened += "\xC2\xA0";
        auto other = core::read_delimited_column(widened, separator, column);
        // Both reads must succeed, or both must fail.
        FUZZ_EXPECT(other.index() == read.index(), "a blank last line changes the outcome");
        if (auto* error = std::get_if<core::ReadError>(&read)) {
            FUZZ_EXPECT(core::message(*error) == core::message(std::get<core::ReadError>(other)),
                        "a blank last line changes the error");
        } else {
            const auto& a = std::get<core::ReadColumn>(read);
            const auto& b = std::get<core::ReadColumn>(other);
            FUZZ_EXPECT(a.values.size() == b.values.size() && a.columns_per_row == b.columns_per_row &&
                            a.blank_lines_skipped + 1 == b.blank_lines_skipped &&
                            a.blank_lines_between_samples == b.blank_lines_between_samples &&
                            a.first_blank_line_between_samples == b.first_blank_line_between_samples,
                        "a blank last line changes the reading");
            // The loop stays within both vectors, whatever the size check above found.
            for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
                FUZZ_EXPECT(fuzz::same_number(a.values[i], b.values[i]), "a blank last line changes a value");
            }
        }
    }

    // These checks do not depend on the text: reading a pipe or a device link must be refused with
    // this exact message, and must not block.
    if (through == 0xF2 || through == 0xF3) {
        const auto folder = fuzz::scratch_folder("force_file");
        const auto path = folder / "t.csv";
        if (through == 0xF2) {
            ::mkfifo(path.c_str(), 0600);
        } else {
            // The link target is a device that never runs out of bytes, so a reader that followed
            // it would never finish.
            std::filesystem::create_symlink("/dev/zero", path);
        }
        batch::identity::SourceFormat format;
        format.separator = separator;
        format.sample_rate_hz = 1000.0;
        auto trial = batch::identity::TrialSource{path}.read(format);
        FUZZ_EXPECT(std::holds_alternative<core::ReadError>(trial) &&
                        core::message(std::get<core::ReadError>(trial)) ==
                            "reading " + path.string() + ": not a regular file, so it is not read",
                    "a pipe or a device read as a trial");
    }

    // Only text that is valid UTF-8 goes through a file. For it, the trial must match the direct
    // read in outcome, in every value, or in its error message.
    if (through == 0xF1 && core::is_utf8(text)) {
        const auto folder = fuzz::scratch_folder("force_file");
        const auto path = folder / "t.csv";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the trial reads it.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        batch::identity::SourceFormat format;
        // The suffix matches the name "t.csv", and the forced column is the same one the direct
        // read used.
        format.suffixes = {".csv"};
        format.sample_rate_hz = 1000.0;
        format.separator = separator;
        format.force_column_index = column;
        auto trial = batch::identity::TrialSource{path}.read(format);
        if (auto* column_read = std::get_if<core::ReadColumn>(&read)) {
            FUZZ_EXPECT(std::holds_alternative<batch::identity::TrialRead>(trial),
                        "a text the reader reads fails from a file");
            const auto& samples = std::get<batch::identity::TrialRead>(trial).trial.samples;
            FUZZ_EXPECT(samples.size() == column_read->values.size(), "a file reads other values");
            // The values are compared with same_number, so NaN matches NaN and a zero must keep
            // its sign.
            for (std::size_t i = 0; i < samples.size(); ++i) {
                FUZZ_EXPECT(fuzz::same_number(samples[i], column_read->values[i]),
                            "a file reads other values");
            }
        } else {
            FUZZ_EXPECT(std::holds_alternative<core::ReadError>(trial), "a refused text reads from a file");
            FUZZ_EXPECT(core::message(std::get<core::ReadError>(trial)) ==
                            core::message(std::get<core::ReadError>(read)),
                        "a file is refused for another reason");
        }
    }
    // Every failure stops the run through the assertions above, so the function returns zero
    // whenever it reaches this line.
    return 0;
}
