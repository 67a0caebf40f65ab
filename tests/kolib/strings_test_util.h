// Memory for string tests that read in whole words: two readable pages
// followed by one that cannot be read, so that a text placed to end right
// before it shows any read past its end that crosses a page.
#pragma once

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <stddef.h>

class PagesBeforeAGuard {
public:
    PagesBeforeAGuard() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = (char *)VirtualAlloc(NULL, 3 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        ok_ = base_ != NULL && VirtualProtect(base_ + 2 * page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        void *p = mmap(NULL, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? NULL : (char *)p;
        ok_ = base_ != NULL && mprotect(base_ + 2 * page_, page_, PROT_NONE) == 0;
#endif
    }
    ~PagesBeforeAGuard() {
        if (base_ == NULL) return;
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, 3 * page_);
#endif
    }
    PagesBeforeAGuard(const PagesBeforeAGuard &) = delete;
    PagesBeforeAGuard &operator=(const PagesBeforeAGuard &) = delete;

    bool ok() const {
        return ok_;
    }
    // The boundary between the two readable pages, and the first byte that
    // cannot be read.
    char *middle() const {
        return base_ + page_;
    }
    char *end() const {
        return base_ + 2 * page_;
    }
    // Writes a text of len characters (1 to 255, none 0) at at, with its NUL.
    const char *text(char *at, size_t len) const {
        for (size_t i = 0; i < len; i++) at[i] = (char)(1 + (i * 131 + len * 7) % 255);
        at[len] = '\0';
        return at;
    }

private:
    char *base_ = NULL;
    size_t page_ = 0;
    bool ok_ = false;
};
