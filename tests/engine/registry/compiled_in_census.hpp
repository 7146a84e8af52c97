#pragma once

// What the census tests of the compiled-in registry share: the registry this
// build carries, each methods source read on its own (so that entries keep the
// order their file declares them in, which the registry's maps lose), and the
// TOML documents behind them for facts a record cannot show (a key written or
// left out, a float written as an integer).

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "core/number_text.hpp"
#include "registry/assembly.hpp"
#include "registry/compiled_in.hpp"
#include "registry/registry.hpp"
#include "registry/schema.hpp"
#include "registry/toml_reader.hpp"

namespace tavrolin::registry::census {

// The compiled-in registry, assembled once; none when it does not assemble
// or comes with violations (the failure is reported where that happens).
inline const Registry* compiled() {
    static const std::optional<Registry> registry = []() -> std::optional<Registry> {
        auto outcome = assemble(compiled_in_sources());
        if (!std::holds_alternative<Assembled>(outcome)) {
            ADD_FAILURE() << "the compiled-in sources do not assemble";
            return std::nullopt;
        }
        auto& assembled = std::get<Assembled>(outcome);
        if (!assembled.violations.empty()) {
            ADD_FAILURE() << "the compiled-in registry has violations:\n" << format_violations(assembled.violations);
            return std::nullopt;
        }
        return std::move(assembled.registry);
    }();
    return registry ? &*registry : nullptr;
}

// One methods source: its path, its entries in file order, its parsed TOML
// document, and the comment lines that belong to each entry (those written
// just above its [[method]] line or anywhere inside it).
struct MethodSource {
    std::string path;
    std::string_view text;
    std::vector<Method> entries;
    toml::table document;
    std::map<std::string, std::vector<std::string>> comments;
};

inline std::map<std::string, std::vector<std::string>> entry_comments(std::string_view text) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> pending;
    std::vector<std::string> above_current;
    std::string current;
    bool opening = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with("#")) {
            pending.push_back(line);
            continue;
        }
        if (line.empty()) continue;
        if (line == "[[method]]") {
            above_current = std::move(pending);
            pending.clear();
            opening = true;
            continue;
        }
        if (opening && line.starts_with("id = \"")) {
            current = line.substr(6, line.size() - 7);
            out[current] = std::move(above_current);
            opening = false;
        }
        if (!current.empty()) out[current].insert(out[current].end(), pending.begin(), pending.end());
        pending.clear();
    }
    return out;
}

// The 18 methods sources in table order; empty when one of them fails to read.
inline const std::vector<MethodSource>& method_sources() {
    static const std::vector<MethodSource> sources = [] {
        std::vector<MethodSource> out;
        for (const SourceText& source : compiled_in_sources()) {
            if (!source.path.starts_with("methods/")) continue;
            auto file = read_method_file(source.text);
            auto document = parse_toml(source.text);
            if (!std::holds_alternative<MethodFile>(file) || !std::holds_alternative<toml::table>(document)) {
                ADD_FAILURE() << source.path << " does not read";
                return std::vector<MethodSource>{};
            }
            out.push_back(MethodSource{std::string(source.path), source.text,
                                       std::move(std::get<MethodFile>(file).method),
                                       std::move(std::get<toml::table>(document)), entry_comments(source.text)});
        }
        return out;
    }();
    return sources;
}

// Every entry in catalogue order: files in table order, each file's entries
// in the order it declares them.
inline std::vector<const Method*> catalogue() {
    std::vector<const Method*> out;
    for (const MethodSource& source : method_sources())
        for (const Method& entry : source.entries) out.push_back(&entry);
    return out;
}

// A number as the tables write it: shortest, with ".0" on integral values.
inline std::string number(double x) { return core::json_number(x); }

// The members of `list` joined by ", ", or `empty` when there are none.
template <class T, class F>
std::string joined(const std::vector<T>& list, F&& show, std::string_view empty = "-") {
    if (list.empty()) return std::string(empty);
    std::string out;
    for (const T& item : list) out += (out.empty() ? "" : ", ") + show(item);
    return out;
}

// Counts under names such as "status accepted", compared with a table of
// expected figures.
using Tally = std::map<std::string, int>;

}  // namespace tavrolin::registry::census
