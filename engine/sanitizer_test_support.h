// Whether a test binary runs under a sanitizer. A test that reads a gigabyte
// skips where the sanitizer's shadow memory, not Tabulix, would decide
// whether it passes (ThreadSanitizer keeps several bytes for each byte read;
// a gigabyte read twice there is enough for the system to end the test), and
// a peak-memory check means nothing under either. The plain and portable
// runs hold those edges.
#pragma once

// g++ names a sanitizer with a macro, clang answers __has_feature.
#if defined(__has_feature)
#define TABULIX_HAS_FEATURE(name) __has_feature(name)
#else
#define TABULIX_HAS_FEATURE(name) 0
#endif

namespace tabulix {

#if defined(__SANITIZE_THREAD__) || TABULIX_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || TABULIX_HAS_FEATURE(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = kThreadSanitized;
#endif

}  // namespace tabulix
