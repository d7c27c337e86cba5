// Whether this build carries AddressSanitizer's runtime, which needs a few
// things of its own inside the confinement (see system_calls.cpp and
// landlock.cpp). The builds that are shipped do not.
#pragma once

namespace sandbox {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = false;
#endif
#else
inline constexpr bool kSanitizerRuntime = false;
#endif

}  // namespace sandbox
