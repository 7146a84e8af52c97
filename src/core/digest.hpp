#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavrolin::registry {

using NamedText = std::pair<std::string_view, std::string_view>;

// "content-" and the 64-bit FNV-1a hash, in 16 lower-case hex digits, over
// the pairs stably sorted by name (byte order), each contributing its name's
// bytes then its text's bytes with nothing between. Every content identifier
// of the system (registry digest, plate revisions, request digests, run
// fingerprints, provenance ids) is made here.
std::string content_digest(std::span<const NamedText> pairs);

}  // namespace tavrolin::registry
