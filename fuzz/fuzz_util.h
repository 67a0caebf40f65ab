// Helpers shared by the fuzz targets: turning the fuzzer's bytes into texts,
// and a failure that names the broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// A broken contract: prints what was expected and aborts, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void Fail(const char *cond, const char *what, const char *detail = nullptr) {
    fprintf(stderr, "\n*** contract broken: %s (%s)%s%s\n", what, cond, detail ? ": " : "",
            detail ? detail : "");
    fflush(stderr);
    abort();
}

// FUZZ_CHECK(condition, what [, detail text]).
#define FUZZ_CHECK(cond, ...)                      \
  do {                                             \
    if (!(cond)) ::fuzz::Fail(#cond, __VA_ARGS__); \
  } while (0)

// Reads the fuzzer's bytes front to back: control bytes from the front, the
// rest as text.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    size_t Left() const { return m_size - m_pos; }
    // The next byte, or 0 when none is left.
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // The next bytes up to (not including) a separator byte, which is skipped.
    std::string Until(uint8_t separator) {
        size_t start = m_pos;
        while (m_pos < m_size && m_data[m_pos] != separator) ++m_pos;
        std::string s(reinterpret_cast<const char *>(m_data + start), m_pos - start);
        if (m_pos < m_size) ++m_pos;
        return s;
    }
    // Everything left, as it is (NUL bytes included).
    std::string Rest() {
        std::string s(reinterpret_cast<const char *>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return s;
    }
    // Raw bytes of a value; zeros past the end.
    template <typename T> T Raw() {
        T v{};
        size_t n = Left() < sizeof v ? Left() : sizeof v;
        memcpy(&v, m_data + m_pos, n);
        m_pos += n;
        return v;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The text up to its first NUL byte: what a reader of C strings sees.
inline std::string UpToNul(const std::string &s) {
    return std::string(s.c_str());
}

}  // namespace fuzz
