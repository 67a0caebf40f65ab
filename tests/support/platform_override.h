// Scoped replacement of one entry of kolib's platform table: the entry is set
// on construction and put back on destruction, so a failing test cannot leave
// a fake allocator or a fake drive query behind for the tests after it.
//
//     PlatformOverride o(&koPlatform::malloc, failingMalloc);
//
// Overrides nest: each one restores the value it found, not the built-in one.
#ifndef PCBN_TESTS_SUPPORT_PLATFORM_OVERRIDE_H
#define PCBN_TESTS_SUPPORT_PLATFORM_OVERRIDE_H

#include "platform/platform.h"

namespace support {

template <typename T> struct OverrideIdentity { using type = T; };

template <typename Entry> class PlatformOverride {
public:
    // The replacement is not used for deduction, so a lambda without captures
    // or nullptr can stand for a function of the entry's type.
    PlatformOverride(Entry koPlatform::*entry, typename OverrideIdentity<Entry>::type replacement)
        : entry_(entry), saved_(koSys.*entry) {
        koSys.*entry_ = replacement;
    }
    ~PlatformOverride() { koSys.*entry_ = saved_; }

    PlatformOverride(const PlatformOverride &) = delete;
    PlatformOverride &operator=(const PlatformOverride &) = delete;

    // The value the entry held before this override (to call through to it).
    Entry previous() const { return saved_; }

private:
    Entry koPlatform::*entry_;
    Entry saved_;
};

}  // namespace support

#endif
