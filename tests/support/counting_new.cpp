// The program's operator new and delete, counting live blocks and failing on
// request of support::AllocFailure, for the whole process: the libraries'
// requests too. Linked (as target testsupport_new) only into the tests that
// replace the global allocator.
#include <cstdlib>
#include <new>

#include "support/alloc_failure.h"

namespace support {
namespace detail {
#if defined(_WIN32)
bool RouteRuntimeNew();  // counting_new_win32.cpp
#else
// The dynamic linker binds every library's operator new to the program's.
inline bool RouteRuntimeNew() {
    return true;
}
#endif
}  // namespace detail
}  // namespace support

namespace {

struct Linked {
    Linked() {
        support::detail::newLinked = true;
        support::detail::newRouted = support::detail::RouteRuntimeNew();
    }
} linked;

void *allocate(std::size_t size) {
    if (support::detail::NewShouldFail(size)) throw std::bad_alloc();
    void *p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    ++support::detail::liveNewBlocks;
    return p;
}

void *allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void release(void *p) noexcept {
    if (p != nullptr) {
        --support::detail::liveNewBlocks;
        std::free(p);
    }
}

}  // namespace

void *operator new(std::size_t size) {
    return allocate(size);
}
void *operator new[](std::size_t size) {
    return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocateOrNull(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocateOrNull(size);
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    release(p);
}
