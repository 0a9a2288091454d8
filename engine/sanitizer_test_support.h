// Whether a test binary runs under a sanitizer. A test that reads a gigabyte
// skips where the sanitizer's shadow memory, not Tabulix, would decide
// whether it passes (ThreadSanitizer keeps several bytes for each byte read;
// a gigabyte read twice there is enough for the system to end the test), and
// a peak-memory check means nothing under either. The plain and portable
// runs hold those edges.
#pragma once

namespace tabulix {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = kThreadSanitized;
#endif
#else
inline constexpr bool kSanitized = kThreadSanitized;
#endif

}  // namespace tabulix
