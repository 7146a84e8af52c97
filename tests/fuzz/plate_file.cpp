// A saved-plate file's text. What reads as a plate is written again and must
// read back as the same block, and write the same text.

#include "core/plate_store.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrolin;
    namespace store = core::plate_store;
    fuzz::Input in(data, size);
    // The name is drawn before the text, so everything after it forms the file text.
    const std::string name = in.words(8);
    const std::string_view text = in.rest();

    // The name check is independent of the file read, and only a refusal's wording is checked.
    auto checked = store::checked_name(name);
    if (auto* refusal = std::get_if<core::Refusal>(&checked)) {
        fuzz::expect_sentence(refusal->message, "a plate name's refusal");
    }

    // Both reads use the same fixed path, so the text is the only thing that differs between them.
    auto read = store::members_in(text, "plates/p.toml");
    if (auto* refusal = std::get_if<core::Refusal>(&read)) {
        fuzz::expect_sentence(refusal->message, "a plate file's refusal");
        return 0;
    }
    const core::Acquisition& block = std::get<core::Acquisition>(read);
    // The block read from the input is written out, and that text must read back as a plate with
    // the same stated members.
    const std::string written = store::file_text(block);
    auto back = store::members_in(written, "plates/p.toml");
    FUZZ_EXPECT(std::holds_alternative<core::Acquisition>(back), "a written plate does not read back");
    const core::Acquisition& again = std::get<core::Acquisition>(back);
    FUZZ_EXPECT(core::stated_members(again) == core::stated_members(block),
                "a written plate reads back other members");
    // The written text must be a fixed point: writing the block read back yields exactly the same
    // text.
    FUZZ_EXPECT(store::file_text(again) == written, "a plate read back writes another text");
    // The revision computed from the read-back block must match the original block's revision.
    FUZZ_EXPECT(core::PlateProfileAttribution::revision_of(again) ==
                    core::PlateProfileAttribution::revision_of(block),
                "a plate read back has another revision");
    return 0;
}
