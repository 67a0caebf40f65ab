// kmbc: the message compiler. Reads a header of message definition lines
//   #define NAME NUMBER /* "[S]text" */
// and writes the binary message file that kolib's catalogues read. The
// special numbers -1, -2 and -3 give the file's version, identity and label.
//
// Every error of the input is reported as FILE:LINE: message; a header with
// errors produces no file, and an existing output file is replaced only by a
// complete new one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "kolib/regexp.h"
#include "kolib/strings.h"
#include "toolsys.h"

namespace {

const char kProgram[] = "kmbc";

const char kHelp[] =
    "Usage: kmbc [options] HEADER OUTPUT\n"
    "Compiles the message definition lines of HEADER into the binary message\n"
    "file OUTPUT (NAME.kmb).\n"
    "\n"
    "A definition line is\n"
    "  #define NAME NUMBER /* \"[S]text\" */\n"
    "with S a severity letter (E Error, S Status, I Note, W Warning, F Fatal,\n"
    "Z Internal, D Disabled) and the text a format of kolib's formatter, written\n"
    "as a C string. Three special numbers give the file's own data:\n"
    "  -1  the version, three numbers (\"5.0.0\"); required\n"
    "  -2  the identity, the library the file belongs to\n"
    "  -3  the version label\n"
    "Other lines are ignored.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Errors in HEADER are reported as HEADER:LINE: message.\n"
    "\n"
    "Exit status: 0 written, 1 failed (no file written or changed), 2 usage\n"
    "error.\n";

int UsageError(const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return 2;
}

// ---------------------------------------------------------------------------
// kolib calls that may throw, each in a try frame of its own. No object with
// a destructor lives in these functions: a throw jumps across them.

// The error text of the current error, for the catch handlers.
void NoteCurrentError(char *out, size_t size) {
    // With no current error the text is "?", so a handler always has something to print; a long
    // text is cut to the size of the buffer.
    std::snprintf(out, size, "%s", koErrCurrent != nullptr ? koErrString(koErrCurrent) : "?");
}

// koMsgDefineText; null when it threw (message in error).
const char *DefineText(const char *line, char *error, size_t size) {
    // Volatile so that its value holds after a jump back into this function. The null set ahead of
    // the frame is what the caller gets when the call threw.
    const char *volatile result = nullptr;
    KO_TRY {
        result = koMsgDefineText(line);
    }
    KO_CATCH {
        NoteCurrentError(error, size);
    }
    KO_END_CATCH;
    return result;
}

// koRegexpCompile; null when it threw.
koRegexp *Compile(const char *pattern, char *error, size_t size) {
    koRegexp *volatile result = nullptr;
    KO_TRY {
        result = koRegexpCompile(pattern);
    }
    KO_CATCH {
        NoteCurrentError(error, size);
    }
    KO_END_CATCH;
    return result;
}

// 1 match, 0 none, -1 threw.
int Matches(const koRegexp *expr, const char *line, char *error, size_t size) {
    // The -1 stands until koRegexpExec has returned, so a throw cannot be mistaken for "no match".
    volatile int result = -1;
    KO_TRY {
        koRegexpMatch match;
        result = koRegexpExec(expr, &match, line);
    }
    KO_CATCH {
        NoteCurrentError(error, size);
    }
    KO_END_CATCH;
    return result;
}

// koMsgParseVersion; 0 when it threw.
int ParseVersion(const char *line, int *parts, char *error, size_t size) {
    // Becomes 1 only after the parser has returned; with a result of 0 the parts may be unset and
    // must not be used.
    volatile int ok = 0;
    KO_TRY {
        koMsgParseVersion(line, &parts[0], &parts[1], &parts[2]);
        ok = 1;
    }
    KO_CATCH {
        NoteCurrentError(error, size);
    }
    KO_END_CATCH;
    return ok;
}

// koMsgFileWrite: 0 written, -1 refused or failed, -2 threw (message in error).
int WriteFile(const char *path, const koMsgFileContents *contents, char *error, size_t size) {
    // -2 is kept apart from the call's own -1 because Write reports them differently: the text in
    // error for a throw, errno for a plain failure.
    volatile int result = -2;
    KO_TRY {
        result = koMsgFileWrite(path, contents);
    }
    KO_CATCH {
        NoteCurrentError(error, size);
    }
    KO_END_CATCH;
    return result;
}

// ---------------------------------------------------------------------------
// Reading the header

struct Definition {
    // Held as a long but already checked to lie in the range of a 32-bit int, so the cast in Write
    // loses nothing.
    long number;
    std::string text;
    int line;
};

// What HeaderReader gathers and Write turns into the file's contents. The three flags tell an
// absent entry from an empty text: Write passes a null identity or label only when the flag is
// unset.
struct Compiled {
    std::vector<Definition> messages;
    bool hasVersion = false, hasIdentity = false, hasLabel = false;
    int version[3] = {0, 0, 0};
    std::string identity, label;
    // Holds the special numbers as well as the messages, so a second version, identity or label
    // line is refused like any other duplicate.
    std::map<long, int> lineOf;  // number -> line of its definition
};

// Turns the header into a Compiled, line by line. Setup must have returned true before Read, since
// Line matches against the two expressions it compiles; they belong to this object and are freed
// with it.
class HeaderReader {
public:
    explicit HeaderReader(const std::string &file) : file_(file) {}
    ~HeaderReader() {
        koRegexpFree(label_);
        koRegexpFree(negative_);
    }

    bool Setup() {
        char error[1024] = "";
        // Lines of the shape of a definition with a negative number: -1 and
        // -2 are definition lines, -3 is the label, any other is an error.
        label_ = Compile("^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+-3[ \t]+/\\*[ \t]*\"",
                         error, sizeof error);
        negative_ =
            Compile("^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+-[0-9]+[ \t]+/\\*[ \t]*\"",
                    error, sizeof error);
        // Both expressions share one error buffer, so if both failed to compile the message shown
        // is that of the second.
        if (label_ == nullptr || negative_ == nullptr) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error);
            return false;
        }
        return true;
    }

    // Reads the whole header; false when anything was wrong (reported).
    bool Read(Compiled &out) {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read '%s': %s\n", kProgram, file_.c_str(),
                         std::strerror(errno));
            return false;
        }
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            number++;
            // The stream is binary, so a "\r\n" line end arrives with its '\r' on every platform;
            // dropping it here makes such a header read the same as one with plain "\n".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Line(line, number, out);
        }
        // The loop also ends at the end of the file, which sets only the eof and fail bits; the
        // bad bit alone tells of a read that broke off.
        if (in.bad()) {
            std::fprintf(stderr, "%s: cannot read '%s': %s\n", kProgram, file_.c_str(),
                         std::strerror(errno));
            return false;
        }
        // Asked only when no other error was found: a faulty version line also leaves hasVersion
        // unset and would otherwise be reported twice. The message carries the number of the last
        // line, 0 for an empty header.
        if (errors_ == 0 && !out.hasVersion)
            Error(number, "no version line (a definition with the number -1)");
        return errors_ == 0;
    }

private:
    // Counts the error and returns, so that reading goes on and one run reports the faults of many
    // lines; Read fails in the end if the count is not 0.
    void Error(int line, const std::string &message) {
        std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line, message.c_str());
        errors_++;
    }

    // The number of a line already known to have the shape of a definition:
    // the token behind the name. False when it does not fit a long.
    static bool NumberOf(const std::string &line, long &number) {
        size_t p = line.find("define");
        p = line.find_first_of(" \t", p);
        p = line.find_first_not_of(" \t", p);  // the name
        p = line.find_first_of(" \t", p);
        p = line.find_first_not_of(" \t", p);  // the number
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // make a good number fail.
        errno = 0;
        char *end = nullptr;
        number = std::strtol(line.c_str() + p, &end, 10);
        // The explicit bounds matter where a long has 64 bits: 3000000000 is converted without an
        // error there but does not fit the int that the file's contents take.
        return errno == 0 && number >= INT32_MIN && number <= INT32_MAX;
    }

    // The unquoted text beginning at the opening quote QUOTE of LINE; false
    // (reported) when it is not terminated or the comment does not close.
    bool TextOf(const std::string &line, size_t quote, int lineNo, std::string &text) {
        std::vector<char> buf(line.size() + 1);
        const char *after = koStrUnquote(line.c_str() + quote, buf.data(), (int)buf.size(), 0, 0);
        // Otherwise after points just behind the closing quote, which the scan below and the
        // search for the comment's end both rely on.
        if (after == nullptr) {
            Error(lineNo, "unterminated text (no closing double quote)");
            return false;
        }
        // An octal escape of 0 would end the record early: the rest is lost.
        for (const char *c = line.c_str() + quote + 1; c + 1 < after; c++) {
            if (*c != '\\') continue;
            int value = 0, digits = 0;
            // Takes up to three octal digits, as C does. "\012" gives 10 and is skipped whole;
            // "\0" and "\000" give 0 and are refused. In "\\0" no digit follows the first
            // backslash, so one character is skipped and the 0 counts as plain text.
            while (digits < 3 && c[1 + digits] >= '0' && c[1 + digits] <= '7')
                value = value * 8 + (c[1 + digits++] - '0');
            if (digits > 0 && value == 0) {
                Error(lineNo, "the text holds a zero byte (an escape of the value 0)");
                return false;
            }
            c += digits > 0 ? digits : 1;
        }
        if (std::strstr(after, "*/") == nullptr) {
            Error(lineNo, "the comment around the text is not closed on its line");
            return false;
        }
        text = buf.data();
        return true;
    }

    // Blanks may stand around the letter, which may be of either case, and at least one character
    // must follow the bracket: "[E]x" and "[ e ]x" pass, "[E]" alone does not.
    static bool HasSeverityPrefix(const std::string &text) {
        size_t p = 0;
        if (text.size() < 4 || text[p++] != '[') return false;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) p++;
        // strchr also finds the terminating zero of its list, so a zero byte would pass as a
        // letter; the text comes from a C string and cannot hold one.
        if (p >= text.size() || std::strchr("DEFISWZdefiswz", text[p]) == nullptr) return false;
        p++;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) p++;
        return p + 1 < text.size() && text[p] == ']';
    }

    bool Unique(long number, int lineNo, Compiled &out) {
        auto seen = out.lineOf.find(number);
        if (seen != out.lineOf.end()) {
            Error(lineNo, "message " + std::to_string(number) + " is already defined on line " +
                              std::to_string(seen->second));
            return false;
        }
        // The number is taken even if the line fails a later check, so a repeat of it is still
        // reported as a duplicate.
        out.lineOf[number] = lineNo;
        return true;
    }

    // Handles one line: finds its number and opening quote, unquotes the text, then stores it by
    // number. After an error the line is dropped and the next one is read. A '#' must be the very
    // first character; a line with blanks before it is ignored.
    void Line(const std::string &line, int lineNo, Compiled &out) {
        if (line.empty() || line[0] != '#') return;
        // The calls below take the line as a C string and would see only the part before the zero
        // byte.
        if (line.find('\0') != std::string::npos) {
            Error(lineNo, "the line holds a zero byte");
            return;
        }
        char error[1024] = "";
        const char *text = DefineText(line.c_str(), error, sizeof error);
        if (text == nullptr) {
            Error(lineNo, error);
            return;
        }
        size_t quote;
        long number = 0;
        // DefineText has three outcomes here: null for a throw, the line itself when it is not a
        // definition it takes, and otherwise the place of the opening quote within the line.
        if (text != line.c_str()) {
            quote = (size_t)(text - line.c_str());
            if (!NumberOf(line, number)) {
                Error(lineNo, "the message number is out of range");
                return;
            }
        } else {
            // The label is tried first because negative_ matches it too. "-3" matches both, "-30"
            // only negative_ and is an error, and an ordinary #define matches neither and is
            // passed over.
            int isLabel = Matches(label_, line.c_str(), error, sizeof error);
            int isNegative =
                isLabel == 1 ? 1 : Matches(negative_, line.c_str(), error, sizeof error);
            if (isLabel < 0 || isNegative < 0) {
                Error(lineNo, error);
                return;
            }
            if (isNegative == 0) return;  // not a definition line
            if (isLabel == 0) {
                Error(lineNo, "negative message numbers other than -1, -2 and -3 are not allowed");
                return;
            }
            number = -3;
            // Neither the name nor the number can hold a quote and the pattern asks for one right
            // behind the comment's opening, so the first quote of the line is the one that opens
            // the text.
            quote = line.find('"');
        }
        std::string body;
        // The text is checked first, so a line whose text is malformed does not claim its number.
        if (!TextOf(line, quote, lineNo, body) || !Unique(number, lineNo, out)) return;

        if (number == -1) {
            int parts[3];
            if (!ParseVersion(line.c_str(), parts, error, sizeof error)) {
                Error(lineNo, error);
                return;
            }
            std::string shown = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                                std::to_string(parts[2]);
            // The numbers are written out again and must give the very text of the line, which
            // refuses leading zeros and trailing characters: "5.0.0" passes, while "5.00.0" cannot
            // equal what to_string produces.
            if (parts[0] < 0 || shown != body) {
                Error(lineNo, "the version '" + body +
                                  "' is not three numbers of at most five digits (such as 5.0.0)");
                return;
            }
            out.hasVersion = true;
            for (int i = 0; i < 3; i++) out.version[i] = parts[i];
        } else if (number == -2 || number == -3) {
            if (body.size() > 32766) {
                Error(lineNo, "the text is longer than 32766 characters");
                return;
            }
            (number == -2 ? out.hasIdentity : out.hasLabel) = true;
            (number == -2 ? out.identity : out.label) = body;
        } else {
            if (!HasSeverityPrefix(body)) {
                Error(lineNo, "the text of message " + std::to_string(number) +
                                  " does not begin with a severity prefix such as [E]");
                return;
            }
            // Tested before the message is added, so exactly KO_MSG_MAX_COUNT messages are still
            // accepted.
            if (out.messages.size() >= KO_MSG_MAX_COUNT) {
                Error(lineNo, "more than " + std::to_string(KO_MSG_MAX_COUNT) + " messages");
                return;
            }
            out.messages.push_back({number, body, lineNo});
        }
    }

    std::string file_;
    koRegexp *label_ = nullptr;
    koRegexp *negative_ = nullptr;
    int errors_ = 0;
};

// ---------------------------------------------------------------------------
// Writing the file: into a new file beside the output, renamed over it only
// when complete.

int Write(const Compiled &c, const std::string &output) {
    std::vector<int> numbers;
    // These point into the strings of c and are not copies, so c must stay unchanged until
    // WriteFile has returned.
    std::vector<const char *> texts;
    for (const Definition &d : c.messages) {
        numbers.push_back((int)d.number);
        texts.push_back(d.text.c_str());
    }
    koMsgFileContents contents;
    for (int i = 0; i < 3; i++) contents.version[i] = c.version[i];
    contents.identity = c.hasIdentity ? c.identity.c_str() : nullptr;
    contents.label = c.hasLabel ? c.label.c_str() : nullptr;
    contents.count = (int)numbers.size();
    contents.numbers = numbers.data();
    contents.texts = texts.data();

    // In the output's own directory, so that the rename stays within one file system; the process
    // id keeps two runs for the same output apart. For "a.kmb" and process 4711 the name is
    // "a.kmb.kmbc-4711".
    std::string partial = output + ".kmbc-" + std::to_string(toolsys::ProcessId());
    char error[1024] = "";
    int result = WriteFile(partial.c_str(), &contents, error, sizeof error);
    if (result != 0) {
        std::remove(partial.c_str());
        if (result == -2)
            std::fprintf(stderr, "%s: cannot write '%s':\n%s\n", kProgram, output.c_str(), error);
        else
            std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, output.c_str(),
                         errno != 0 ? std::strerror(errno) : "write failed");
        return 1;
    }
    if (!toolsys::RenameReplacing(partial, output)) {
        // Kept before the removal of the partial file, which may set errno itself and hide why the
        // rename failed.
        int saved = errno;
        std::remove(partial.c_str());
        std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, output.c_str(),
                     std::strerror(saved));
        return 1;
    }
    return 0;
}

// The steps run in a fixed order and each needs the one before: the expressions, the whole header,
// then the file. Write is not reached after an error, which leaves an existing output as it was.
int Run(const std::string &header, const std::string &output) {
    HeaderReader reader(header);
    Compiled compiled;
    if (!reader.Setup()) return 1;
    if (!reader.Read(compiled)) {
        std::fprintf(stderr, "%s: no file written\n", kProgram);
        return 1;
    }
    errno = 0;
    return Write(compiled, output);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> operands;
    bool optionsDone = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Arguments are taken from left to right, so help wins over whatever follows it but not
        // over an unknown option ahead of it.
        if (!optionsDone && (a == "-h" || a == "--help")) {
            std::fputs(kHelp, stdout);
            // Standard output may be buffered, so a failed write can show only at the flush; the
            // status then says that the help did not get out.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (!optionsDone && a == "--version") {
            std::printf("%s %s\n", kProgram, PCBN_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        // Behind "--" each argument is an operand, so a file name may begin with '-'.
        if (!optionsDone && a == "--") {
            optionsDone = true;
            continue;
        }
        // A lone "-" is too short to be an option and counts as a file name.
        if (!optionsDone && a.size() > 1 && a[0] == '-')
            return UsageError("unknown option '" + a + "'");
        operands.push_back(a);
    }
    if (operands.size() < 2)
        return UsageError("missing " +
                          std::string(operands.empty() ? "HEADER and OUTPUT" : "OUTPUT"));
    if (operands.size() > 2)
        return UsageError("too many operands (also got '" + operands[2] + "')");
    if (operands[0].empty() || operands[1].empty()) return UsageError("empty file name");

    // kolib finds its own message file along WDIR.
    toolsys::DefaultMessageDirectory(PCBN_INSTALL_DATADIR, PCBN_DATA_DIR);
    // Set ahead of Run, which makes the first kolib calls when it compiles its expressions.
    koErrLogEnabled = 0;  // errors go to standard error only
    koErrProgram = kProgram;
    return Run(operands[0], operands[1]);
}
