// The signal core's readers of stored JSON: a parameter source, an
// acquisition block and a plate attribution, each read from the same value.
// What reads must write and read back the same.

#include "core/acquisition.hpp"
#include "core/json.hpp"
#include "core/json_value.hpp"
#include "core/provenance.hpp"
#include "input.hpp"

namespace {

using namespace tavrolin;

// Whatever the writer makes, read again as the document reader reads it.
core::OrderedJson as_read(const core::Json& written) {
    // Sends each round trip through real text, written by write_json and parsed as documents are,
    // rather than comparing JSON values in memory.
    const auto back = core::parse_as_written(core::write_json(written));
    FUZZ_EXPECT(back.has_value(), "written JSON does not parse");
    return *back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Input that does not parse as JSON is dropped. Each parsed value is offered to all three
    // readers, so every reader also meets values shaped for the others.
    const std::optional<core::OrderedJson> value = core::parse_as_written(text);
    if (!value) return 0;

    // The reader yields either a refusal string or a ParameterSource, and a refusal must be a
    // sentence.
    auto source = core::parameter_source_from_json(*value);
    if (auto* message = std::get_if<std::string>(&source)) {
        fuzz::expect_sentence(*message, "a parameter source's refusal");
    } else {
        const auto read = std::get<core::ParameterSource>(source);
        // A read source must survive to_json, text and reading again, and must compare equal to
        // the source first read.
        auto back = core::parameter_source_from_json(as_read(core::to_json(read)));
        FUZZ_EXPECT(std::holds_alternative<core::ParameterSource>(back) &&
                        std::get<core::ParameterSource>(back) == read,
                    "a parameter source reads back otherwise");
    }

    // Acquisition blocks follow the same pattern: a refusal must be a sentence, and an accepted
    // block must read back after writing.
    auto block = core::acquisition_from_json(*value);
    if (auto* message = std::get_if<std::string>(&block)) {
        fuzz::expect_sentence(*message, "an acquisition block's refusal");
    } else {
        const auto& read = std::get<core::Acquisition>(block);
        auto back = core::acquisition_from_json(as_read(core::to_json(read)));
        FUZZ_EXPECT(std::holds_alternative<core::Acquisition>(back), "a block does not read back");
        // A frequency that is not finite is written as null and comes back absent.
        core::Acquisition expected = read;
        if (expected.plate_natural_frequency_hz && !std::isfinite(*expected.plate_natural_frequency_hz)) {
            expected.plate_natural_frequency_hz.reset();
        }
        // Only the members the block states are compared, against the copy whose non-finite
        // frequency was cleared.
        FUZZ_EXPECT(core::stated_members(std::get<core::Acquisition>(back)) ==
                        core::stated_members(expected),
                    "a block reads back otherwise");
        // The written text is compared against the original block as read, not the adjusted copy.
        // Both sides go through to_ordered_json.
        FUZZ_EXPECT(core::write_json(core::to_ordered_json(std::get<core::Acquisition>(back))) ==
                        core::write_json(core::to_ordered_json(read)),
                    "a block writes back otherwise");
    }

    // Attributions follow the same pattern. Only name, revision and superseded_members are
    // compared after the round trip.
    auto plate = core::plate_attribution_from_json(*value);
    if (auto* message = std::get_if<std::string>(&plate)) {
        fuzz::expect_sentence(*message, "a plate attribution's refusal");
    } else {
        const auto& read = std::get<core::PlateProfileAttribution>(plate);
        auto back = core::plate_attribution_from_json(as_read(core::to_json(read)));
        FUZZ_EXPECT(std::holds_alternative<core::PlateProfileAttribution>(back),
                    "an attribution does not read back");
        const auto& again = std::get<core::PlateProfileAttribution>(back);
        FUZZ_EXPECT(again.name == read.name && again.revision == read.revision &&
                        again.superseded_members == read.superseded_members,
                    "an attribution reads back otherwise");
    }
    return 0;
}
