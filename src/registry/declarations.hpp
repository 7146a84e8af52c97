#pragma once

// The registry's records by name alone, for headers that take them by
// reference: their includers then need not compile the registry's schema and
// readers, which every method file would otherwise do.
namespace tavrolin::registry {
struct Method;
struct Preset;
struct Registry;
}  // namespace tavrolin::registry
