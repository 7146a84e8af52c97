// The analysis engine alone: one `analysis::run` of the example's rules
// (travesk2014 for weighing and onset, takeoff at the registry's absolute
// force), its time and the allocations it makes, and the same run on long
// recordings built from the real one. Built only on request (`make bench`),
// never by `make test`; `benchmarks/analyse_speed.py` runs it and reads the
// lines it prints.
//
//   analyse_engine <one-column force file at 1000 Hz>
//   analyse_engine <file> --calls N [example|last|torvik]
//
// Every line of figures is "name value": the Python script reads them by name.
// The second form only runs N analyses of the named rules (the example's, the
// example's with onset selection "last", or the torvik preset) and prints
// nothing, for an instruction count under `perf stat -e instructions`: the
// difference of two counts over the difference of their N is the cost of
// one call.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include <sys/resource.h>

#include "analysis/pipeline.hpp"
#include "analysis/request.hpp"
#include "core/signal.hpp"
#include "registry/assembly.hpp"

namespace {

// Every allocation of the process passes through these counters; only the
// ones made while `counting` is set are counted.
std::atomic<bool> counting{false};
std::size_t allocations = 0;
std::size_t largest_allocation = 0;
std::size_t allocations_at_least = 0;  // of `series_bytes` or more
std::size_t series_bytes = static_cast<std::size_t>(-1);

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        ++allocations;
        largest_allocation = std::max(largest_allocation, size);
        if (size >= series_bytes) ++allocations_at_least;
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

namespace analysis = tavrolin::analysis;
namespace core = tavrolin::core;
namespace registry = tavrolin::registry;

std::vector<double> read_column(const char* path) {
    std::ifstream in(path);
    std::vector<double> samples;
    double x = 0.0;
    while (in >> x) samples.push_back(x);
    return samples;
}

// The choice `MethodEntry.bind()` makes with nothing stated: every default
// of the entry, recorded as the registry's.
analysis::MethodChoice bound_with_defaults(const registry::Method& entry) {
    analysis::MethodChoice choice;
    choice.method_id = entry.id;
    for (const registry::Parameter& parameter : entry.parameter) {
        if (parameter.default_) {
            choice.parameters.insert_or_assign(parameter.name, *parameter.default_);
        } else if (parameter.default_key) {
            choice.options.insert_or_assign(parameter.name, *parameter.default_key);
        } else {
            continue;
        }
        choice.from_registry_default.insert(parameter.name);
    }
    return choice;
}

// The request `analyse_countermovement_jump` builds for the example's rules.
analysis::AnalysisRequest example_request(const registry::Registry& carried) {
    analysis::AnalysisRequest request;
    request.takeoff = bound_with_defaults(carried.methods.at("takeoff.threshold.absolute_force"));
    // Every id of the registry backs a method, shared as the Python request shares it.
    auto ids = std::make_shared<std::vector<std::string>>();
    for (const auto& entry : carried.methods) ids->push_back(entry.first);
    request.registry_method_ids = std::move(ids);
    request.gravity_meters_per_second_squared = analysis::STANDARD_GRAVITY;
    request.gravity_source = core::ParameterSource::assumed;
    if (request.adopt(carried.presets.at("travesk2014"))) std::abort();
    request.declared_from(
        std::make_shared<const analysis::DeclaredDefaults>(analysis::DeclaredDefaults::of(carried)));
    return request;
}

// A recording of n samples: the real one, its first second repeated in front
// of the movement for as long as it takes.
std::vector<double> stretched(const std::vector<double>& real, std::size_t n) {
    const std::size_t second = 1000;
    std::vector<double> out(real.begin(), real.begin() + second);
    out.reserve(n);
    while (out.size() + (real.size() - second) < n) {
        const std::size_t take = std::min(second, n - (real.size() - second) - out.size());
        out.insert(out.end(), real.begin(), real.begin() + static_cast<std::ptrdiff_t>(take));
    }
    out.insert(out.end(), real.begin() + second, real.end());
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best time of one run over `rounds` rounds of `per_round` runs each.
double best_run_seconds(const core::Trial& trial, const analysis::AnalysisRequest& request,
                        int rounds, int per_round) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; ++i) {
            auto result = analysis::run(trial, request);
            if (!std::holds_alternative<analysis::AnalysisResponse>(result)) std::abort();
        }
        best = std::min(best, seconds_since(start) / per_round);
    }
    return best;
}

// The best time per sample of reading every sample once (a plain sum, four
// running totals): what this machine's caches and memory make of a single
// pass at each length, the yardstick for how flat the engine's cost can be.
double read_pass_seconds_per_sample(const std::vector<double>& samples, int rounds, int per_round) {
    double best = 1e300;
    volatile double sink = 0.0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < per_round; ++k) {
            double a = 0.0;
            double b = 0.0;
            double c = 0.0;
            double d = 0.0;
            std::size_t i = 0;
            for (; i + 4 <= samples.size(); i += 4) {
                a += samples[i];
                b += samples[i + 1];
                c += samples[i + 2];
                d += samples[i + 3];
            }
            for (; i < samples.size(); ++i) a += samples[i];
            sink = sink + ((a + b) + (c + d));
        }
        best = std::min(best, seconds_since(start) / per_round);
    }
    return best / static_cast<double>(samples.size());
}

struct Counted {
    std::size_t allocations = 0;
    std::size_t largest = 0;
    std::size_t series = 0;
    long page_faults = 0;  // minor faults: pages touched for the first time
};

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

Counted count_one_run(const core::Trial& trial, const analysis::AnalysisRequest& request) {
    allocations = 0;
    largest_allocation = 0;
    allocations_at_least = 0;
    series_bytes = trial.samples.size();
    const long faults_before = minor_faults();
    counting = true;
    auto result = analysis::run(trial, request);
    counting = false;
    const long faults = minor_faults() - faults_before;
    series_bytes = static_cast<std::size_t>(-1);
    if (!std::holds_alternative<analysis::AnalysisResponse>(result)) std::abort();
    return {allocations, largest_allocation, allocations_at_least, faults};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: analyse_engine <one-column force file at 1000 Hz>\n");
        return 2;
    }
    const std::vector<double> real = read_column(argv[1]);
    if (real.size() < 2000) {
        std::fprintf(stderr, "%s: too short to analyse\n", argv[1]);
        return 2;
    }
    auto assembled = registry::assemble(registry::compiled_in_sources());
    if (!std::holds_alternative<registry::Assembled>(assembled)) std::abort();
    const registry::Registry& carried = std::get<registry::Assembled>(assembled).registry;
    analysis::AnalysisRequest request = example_request(carried);

    const core::Trial trial{real, 1000.0};
    if (argc >= 4 && std::string(argv[2]) == "--calls") {
        const long calls = std::atol(argv[3]);
        const std::string rules = argc >= 5 ? argv[4] : "example";
        if (rules == "last") {
            request.onset.options.insert_or_assign("selection", "last");
        } else if (rules == "torvik") {
            request = analysis::AnalysisRequest{};
            auto ids = std::make_shared<std::vector<std::string>>();
            for (const auto& entry : carried.methods) ids->push_back(entry.first);
            request.registry_method_ids = std::move(ids);
            request.gravity_meters_per_second_squared = analysis::STANDARD_GRAVITY;
            request.gravity_source = core::ParameterSource::assumed;
            if (request.adopt(carried.presets.at("torvik"))) std::abort();
            request.declared_from(std::make_shared<const analysis::DeclaredDefaults>(
                analysis::DeclaredDefaults::of(carried)));
        } else if (rules != "example") {
            std::fprintf(stderr, "rules: example, last or torvik\n");
            return 2;
        }
        for (long i = 0; i < calls; ++i) {
            auto result = analysis::run(trial, request);
            if (!std::holds_alternative<analysis::AnalysisResponse>(result)) std::abort();
        }
        return 0;
    }
    const double one = best_run_seconds(trial, request, 7, 2000);
    const Counted counted = count_one_run(trial, request);
    std::printf("engine_samples %zu\n", real.size());
    std::printf("engine_run_seconds %.9g\n", one);
    std::printf("engine_run_allocations %zu\n", counted.allocations);

    for (const std::size_t n : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000},
                                std::size_t{10'000'000}}) {
        const core::Trial long_trial{stretched(real, n), 1000.0};
        const int per_round = static_cast<int>(std::max<std::size_t>(1, 20'000'000 / n));
        const double seconds = best_run_seconds(long_trial, request, 5, per_round);
        const Counted long_counted = count_one_run(long_trial, request);
        std::printf("per_sample_ns_%zu %.6g\n", n, seconds / static_cast<double>(n) * 1e9);
        std::printf("series_allocations_%zu %zu\n", n, long_counted.series);
        std::printf("largest_allocation_bytes_%zu %zu\n", n, long_counted.largest);
        std::printf("page_faults_%zu %ld\n", n, long_counted.page_faults);
        std::printf("read_pass_ns_%zu %.6g\n", n,
                    read_pass_seconds_per_sample(long_trial.samples, 5, per_round) * 1e9);
    }
    return 0;
}
