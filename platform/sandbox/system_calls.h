// The system-call allow-list (system_calls.cpp) in libseccomp's terms. Only
// the program that compiles the filters when the programs are built
// (filter_compiler.cpp) and the tests that check the compiled filters use
// it; the programs load the compiled filters (filter_loader.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sandbox/confinement.h"

namespace sandbox {

// Every profile, in the order the compiled filters are kept.
inline constexpr Profile kProfiles[] = {Profile::kVisit, Profile::kKeeper, Profile::kBulletin,
                                        Profile::kWatcher};

// One filter to be put together.
struct FilterRequest {
    Profile profile = Profile::kVisit;
    // With the calls AddressSanitizer's runtime makes inside the confinement
    // (a sanitizer build's own filter).
    bool sanitizer_runtime = false;
    // The process id the filter lets the program signal (itself).
    std::uint32_t self = 0;
    // The calls found by a binary search on their numbers (how the programs
    // get them) rather than one after the other.
    bool binary_tree = true;
};

struct FilterDeleter {
    void operator()(void* ctx) const;
};
// A libseccomp filter context (scmp_filter_ctx).
using Filter = std::unique_ptr<void, FilterDeleter>;

// The filter of the request, or nullptr with why libseccomp refused it.
Filter BuildSystemCallFilter(const FilterRequest& request, std::string* why);

}  // namespace sandbox
