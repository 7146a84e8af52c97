// A kept copy retired without the proof that its file is whole on the disk:
// each case must fail to compile; CASE 0, the proof made by the flush and
// handed on, must compile. Built by ctest with the compiler alone; see
// CMakeLists.txt.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/files/write_path.hpp"

namespace {

std::optional<int> retired_after(int file, int folder, const std::string& name) {
    namespace files = tavrolin::core::files;
#if CASE == 0
    auto whole = files::written_and_flushed(file);
    if (const int* error = std::get_if<int>(&whole)) return *error;
    return files::retire(std::get<files::Whole>(std::move(whole)), folder, name);
#elif CASE == 1
    static_cast<void>(file);
    return files::retire(files::Whole(), folder, name);
#elif CASE == 2
    static_cast<void>(file);
    return files::retire({}, folder, name);
#elif CASE == 3
    auto whole = files::written_and_flushed(file);
    const files::Whole& proof = std::get<files::Whole>(whole);
    static_cast<void>(files::retire(proof, folder, name));
    return files::retire(proof, folder, name);
#endif
}

}  // namespace

std::optional<int> (*used)(int, int, const std::string&) = &retired_after;
