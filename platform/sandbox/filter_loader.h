// The system-call filters as the programs load them: compiled to BPF from
// the allow-list (system_calls.cpp) when the programs were built, so that
// confining a process costs one system call and no library.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

#include "platform/sandbox/confinement.h"

namespace sandbox {

// The profile's filter for the process of that id (the one it may signal),
// with or without the sanitizer runtime's own calls; empty when the build
// holds none for the profile.
std::vector<sock_filter> CompiledFilter(Profile profile, bool sanitizer_runtime,
                                        std::uint32_t self);

}  // namespace sandbox
