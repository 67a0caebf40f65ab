// The netlister library, loaded as a host loads it, exports the parser-class
// members and CMatchedSet itself, while the parser library keeps its own parts.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

// A name that differs between the platforms: the shared libraries' file
// names, and symbols whose mangling holds a size_t (unsigned long "m" in the
// 64-bit POSIX build, unsigned int "j" in the 32-bit DLLs). A null windows
// column is the posix one.
struct Name {
    const char *posix;
    const char *windows;
};

const char *Here(const Name &name) {
#ifdef _WIN32
    return name.windows != nullptr ? name.windows : name.posix;
#else
    return name.posix;
#endif
}

const Name kParserLibrary = {"libpcbn-bnf.so", "libpcbn-bnf.dll"};
const Name kNetlisterLibrary = {"libpcbnetlister.so", "pcbnetlister.dll"};

// The name of a library file without its directory and version suffix
// ("libpcbn-bnf.so" for ".../libpcbn-bnf.so.0.1.0").
std::string libraryName(const std::string &path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    size_t so = name.find(".so");
    return so == std::string::npos ? name : name.substr(0, so + 3);
}

// symbol as a host finds it through the library loaded as lib: the
// library's own, or else one of the libraries it depends on. dlsym searches
// those itself; GetProcAddress only the module's exports, so on Windows the
// modules named in lib's import table are searched after it.
void *lookUp(void *lib, const char *symbol) {
    void *address = dlsym(lib, symbol);
#ifdef _WIN32
    const unsigned char *base = static_cast<const unsigned char *>(lib);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (address != nullptr || imports.VirtualAddress == 0) return address;
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0 && address == nullptr; ++d) {
        HMODULE m = GetModuleHandleA(reinterpret_cast<const char *>(base + d->Name));
        if (m != nullptr) address = dlsym(m, symbol);
    }
#endif
    return address;
}

// The library file that holds symbol, found through the library loaded as
// lib; "" when the symbol is not found.
std::string holderOf(void *lib, const char *symbol) {
    void *address = lookUp(lib, symbol);
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return libraryName(info.dli_fname);
}

// Runs before the netlister library is loaded, so the parser library is
// loaded here afresh: every symbol it uses must resolve without the netlister
// library, which only carries members on top of it.
TEST(ParserLibrary, LoadsWithoutTheNetlisterLibrary) {
    ASSERT_EQ(dlopen(PCBN_PARSER_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
    void *lib = dlopen(PCBN_PARSER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(holderOf(lib, "_ZTV10CBnfParser"), Here(kParserLibrary));  // the virtual tables
    EXPECT_EQ(holderOf(lib, "_ZTV7CBnfOid"), Here(kParserLibrary));
    dlclose(lib);
}

class NetlisterExports : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = dlopen(PCBN_NETLISTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (lib_ != nullptr) dlclose(lib_);
    }
    void *lib_ = nullptr;
};

TEST_F(NetlisterExports, ParserMembersAndMatchedSet) {
    const char *exported[] = {
        "_ZN17sBnfMemoryManageraSERKS_",  // sBnfMemoryManager::operator=
        "_ZN16CBnfParserBuffer9GetBufferEv",
        "_ZN16CBnfParserBuffer12GetBufferIndEv",
        "_ZN16CBnfParserBufferaSERKS_",
        "_ZN10CBnfParserC1Ev",  // the default construction
        "_ZN10CBnfParser8GetErrnoEv",
        "_ZN10CBnfParser9SetIfnameEPKc",
        "_ZN10CBnfParser9GetIfnameEv",
        "_ZN10CBnfParser9SetOfnameEPKc",
        "_ZN10CBnfParser9GetOfnameEv",
        "_ZN10CBnfParser12ErrorSummaryEv",
        "_ZN7CBnfOidC1Ev",     // the default construction
        "_ZN7CBnfOidC1ERKS_",  // the copy constructor
        "_ZN7CBnfOidaSERKS_",
        "_ZNK7CBnfOid9GetParserEv",
        "_ZNK7CBnfOid8GetFlagsEv",
        "_ZNK7CBnfOid8SetFlagsEi",
        "_ZNK7CBnfOid6DeleteEv",
        "_ZNK7CBnfOid9RemObjectEv",
        "_ZN11CMatchedSetC1Ev",
        "_ZN11CMatchedSetD0Ev",  // the deleting destructor
        "_ZN11CMatchedSet10AddNetNameEPKc",
        "_ZN11CMatchedSet10SetRuleSetEP15CCmsConsSetInst",
        "_ZNK11CMatchedSet10GetRuleSetEv",
        "_ZN11CMatchedSet14CompareRuleSetEP15CCmsConsSetInst",
        "_ZNK11CMatchedSet11GetNetNamesEv",
        "_ZTV11CMatchedSet",
    };
    for (const char *symbol : exported)
        EXPECT_EQ(holderOf(lib_, symbol), Here(kNetlisterLibrary)) << symbol;

    const Name parserLibraryParts[] = {
        {"_ZN10CBnfParserC1EP10bnfParserSiicii", nullptr},  // the constructor proper
        {"_ZN7CBnfOidC1EP10CBnfParser", nullptr},
        {"_ZN7CBnfOid6RemoveEi", nullptr},
        {"_ZN7CBnfOidD1Ev", nullptr},
        {"_ZN7CBnfOiddlEPvm", "_ZN7CBnfOiddlEPvj"},  // its own delete
        {"_ZN7CBnfOiddaEPvm", "_ZN7CBnfOiddaEPvj"},
    };
    for (const Name &symbol : parserLibraryParts)
        EXPECT_EQ(holderOf(lib_, Here(symbol)), Here(kParserLibrary)) << Here(symbol);
}

}  // namespace
