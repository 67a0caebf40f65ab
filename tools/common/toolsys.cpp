// What the tools share above their system calls.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "toolsys.h"

namespace toolsys {

void DefaultMessageDirectory(const char *installedRelative, const char *buildTree) {
    if (const char *wdir = std::getenv("WDIR"); wdir != nullptr && *wdir != '\0') return;
    std::string dir;
    std::string self = ProgramPath();
    if (!self.empty()) {
        std::error_code ec;
        std::string installed = DirectoryOf(self) + installedRelative;
        // The error_code form returns false for a directory that is missing or cannot be examined,
        // where the other form may throw; dir then stays empty and the build tree is taken.
        if (std::filesystem::is_directory(installed, ec)) dir = installed;
    }
    if (dir.empty()) dir = buildTree;
    if (!dir.empty()) SetEnv("WDIR", dir.c_str());
}

}  // namespace toolsys
