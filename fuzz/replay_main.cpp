// Replays saved inputs through a fuzz target without libFuzzer: every file of
// the directories (and every file) named on the command line is read whole and
// handed to LLVMFuzzerTestOneInput once, in name order. A broken contract or a
// sanitizer report ends the process as it does under the fuzzer; the replay
// itself fails when an argument cannot be read or no input was found, so an
// empty or misnamed corpus cannot pass.
//
//   fuzz_replay_TARGET PATH...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Optional in a target: the fuzzer calls it once before the first input.
#if defined(__GNUC__) || defined(__clang__)
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
#  define PCBN_HAS_FUZZ_INIT 1
#endif

namespace fs = std::filesystem;

namespace {

// The files to replay for one argument: the file itself, or the regular files
// of the directory (not its subdirectories), sorted by name.
bool Collect(const char *arg, std::vector<fs::path> &files) {
    std::error_code ec;
    fs::path path(arg);
    if (fs::is_regular_file(path, ec)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, ec)) {
        fprintf(stderr, "%s: no such file or directory\n", arg);
        return false;
    }
    std::vector<fs::path> found;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path());
    if (ec) {
        fprintf(stderr, "%s: cannot read the directory: %s\n", arg, ec.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

bool ReadAll(const fs::path &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = Collect(argv[i], files) && ok;
    if (!ok) return 1;
    if (files.empty()) {
        fprintf(stderr, "no inputs found\n");
        return 1;
    }

#ifdef PCBN_HAS_FUZZ_INIT
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
#endif
    std::vector<uint8_t> bytes;
    for (const fs::path &file : files) {
        if (!ReadAll(file, bytes)) {
            fprintf(stderr, "%s: cannot read\n", file.string().c_str());
            return 1;
        }
        fprintf(stderr, "replay %s (%zu bytes)\n", file.string().c_str(), bytes.size());
        fflush(stderr);
        // A block of exactly the input's size (never null, even when empty),
        // as the fuzzer gives it, so that the address sanitizer sees a read
        // past its end.
        std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), input.get());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
    }
    printf("%zu inputs replayed\n", files.size());
    return 0;
}
