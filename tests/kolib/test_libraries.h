// The libraries that the shared-object and URL handler tests load at run time
// (built into KOLIB_TEST_LIBDIR), and a journal of what the platform's library
// entries were asked, for the tests to install in place of those entries.
#ifndef TESTS_KOLIB_TEST_LIBRARIES_H
#define TESTS_KOLIB_TEST_LIBRARIES_H

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testlibs {

// The extension the shared-object layer puts on a library name here.
#ifdef _WIN32
inline const char *const kExtension = "DLL";
#else
inline const char *const kExtension = "so";
#endif

// The library form of a system path: slashes become backslashes.
inline std::string libraryPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The test libraries' directory in the library form.
inline std::string libDir() {
    return libraryPath(KOLIB_TEST_LIBDIR);
}

// What the platform's library entries were asked, in order: "load NAME",
// "free".
inline std::vector<std::string> &platformCalls() {
    static std::vector<std::string> calls;
    return calls;
}

// Loads as the platform does; a bare name, which the system would search
// along its library path, is found in the test libraries' directory.
inline void *recordLoad(const char *path) {
    platformCalls().push_back(std::string("load ") + path);
    std::string file = path;
    if (file.find_first_of("\\/") == std::string::npos) file = libDir() + "\\" + file;
    return koSysDefault.libLoad(file.c_str());
}

inline int recordFree(void *lib) {
    platformCalls().push_back("free");
    return koSysDefault.libFree(lib);
}

}  // namespace testlibs

#endif
