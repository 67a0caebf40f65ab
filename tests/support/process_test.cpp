// The process runner: arguments arrive as given (on Windows through the
// command line that the C runtime splits again), the environment and the
// standard streams reach the child, and its end is told as it was.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using support::Launch;
using support::Process;

// Gives the same form as ShowHex in the child, so that tabs, quotes and empty texts can be
// compared line by line. The unsigned char keeps bytes from 0x80 up from being sign-extended to
// more than two digits.
std::string Hex(const std::string &text) {
    std::string out;
    char pair[3];
    for (unsigned char c : text) {
        snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// The lines of a text written in text mode (Windows ends each with "\r\n").
std::vector<std::string> Lines(const std::string &text) {
    // An empty line is kept, because an empty argument is shown as one. Text after the last '\n'
    // is dropped.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return lines;
}

TEST(SupportProcess, ArgumentsAndEnvironmentArriveAsGiven) {
    // Blanks, quotes and backslashes in every place that the Windows rules
    // treat apart; each must arrive as one argument, unchanged.
    const std::vector<std::string> args = {
        "plain",  "",       "two words",    "tab\there",           "say \"hi\"", "\"",
        "a\\b",   "ends\\", "ends with \\", "\\\\server\\share\\", "x\\\"y",     "x\\\\\"y",
        "%PATH%", "-",      "a b\\\\"};
    support::TempDir dir("pcbn-process");
    Launch launch;
    launch.program = PROCESS_CHILD_PATH;
    launch.args = {"show"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = {{"PCBN_PROCESS_VALUE", "a value = with \"quotes\""}};
    launch.in = support::kNullDevice;
    launch.out = dir.File("out");
    Process p;
    ASSERT_TRUE(p.Start(launch)) << p.Error();
    // The output file is complete only once the child has ended, so this comes before Slurp.
    EXPECT_EQ(p.Wait(60), "exit 0");
    std::vector<std::string> expected;
    for (const std::string &a : args) expected.push_back(Hex(a));
    // The child shows the variable after the last argument, so it is expected last.
    expected.push_back(Hex("a value = with \"quotes\""));
    EXPECT_EQ(Lines(support::Slurp(dir.File("out"))), expected);
}

TEST(SupportProcess, InputFromAFileErrorToAFileAndTheExitStatus) {
    support::TempDir dir("pcbn-process");
    ASSERT_TRUE(support::Spit(dir.File("in"), "some input"));
    // Longer than "some input", so that a file opened without being emptied would show its old
    // tail in the last check.
    ASSERT_TRUE(support::Spit(dir.File("err"), "earlier text, replaced"));
    Process p;
    ASSERT_TRUE(p.Start({PROCESS_CHILD_PATH,
                         {"copy", "7"},
                         {},
                         dir.File("in"),
                         support::kNullDevice,
                         dir.File("err")}))
        << p.Error();
    EXPECT_EQ(p.Wait(60), "exit 7");
    EXPECT_EQ(p.Status(), 7);
    // Wait has recorded the end, so Running answers from that record without asking the system
    // again.
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(p.Wait(), "exit 7");  // told again
    EXPECT_EQ(support::Slurp(dir.File("err")), "some input");
}

TEST(SupportProcess, KilledOrEndedAtItsTimeLimit) {
    Process killed;
    ASSERT_TRUE(killed.Start({PROCESS_CHILD_PATH,
                              {"wait"},
                              {},
                              support::kNullDevice,
                              support::kNullDevice,
                              support::kNullDevice}))
        << killed.Error();
    EXPECT_GT(killed.Id(), 0);
    // The child sleeps for a minute, far longer than the steps up to Kill take.
    EXPECT_TRUE(killed.Running());
    killed.Kill();
    // The limit of 60 s is not reached, so the end is told without the note about the time.
    EXPECT_EQ(killed.Wait(60), "killed");
    // No exit status was recorded, since the child did not exit by itself.
    EXPECT_EQ(killed.Status(), -1);

    Process late;
    ASSERT_TRUE(late.Start({PROCESS_CHILD_PATH,
                            {"wait"},
                            {},
                            support::kNullDevice,
                            support::kNullDevice,
                            support::kNullDevice}))
        << late.Error();
    // The child would sleep 60 s, so the limit ends it one second after its start and the text
    // names that limit.
    EXPECT_EQ(late.Wait(1), "killed (still running after 1 s)");
}

TEST(SupportProcess, ProgramThatCannotBeStarted) {
    support::TempDir dir("pcbn-process");
    Process p;
    // On POSIX the access check turns this down before anything is spawned; on Windows
    // CreateProcessA fails. Either way no process is recorded, which the checks after the message
    // rely on: Wait returns at once instead of blocking.
    EXPECT_FALSE(p.Start({dir.File("no-such-program"), {}, {}, "", "", ""}));
    // The message must name the program, not just the system's reason.
    EXPECT_NE(p.Error().find("no-such-program"), std::string::npos) << p.Error();
    EXPECT_EQ(p.Wait(), "not started");
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(p.Id(), -1);
}

}  // namespace
