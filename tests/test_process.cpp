// labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "platform/process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using platform::RunResult;

// Covers the building of Windows command lines and the running of child processes. The quoting is
// checked twice, against fixed strings and by splitting the line again with a small parser that
// follows the Windows rules. The other tests start real programs such as sh and sleep, and look at
// the status, exit code, output, environment and session that result.
TEST(Process, QuotesArgumentsForCommandLineToArgv) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\b", "a\\b"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"/LOG=C:\\Temp dir\\x.log", "\"/LOG=C:\\Temp dir\\x.log\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [arg, expected] : cases) {
        EXPECT_EQ(platform::quote_windows_argument(arg), expected) << arg;
    }
    EXPECT_EQ(platform::windows_command_line("C:\\Program Files\\x.exe", {"/a", "b c"}),
              "\"C:\\Program Files\\x.exe\" /a \"b c\"");
    EXPECT_EQ(platform::windows_command_line("powershell", {"-NoProfile"}),
              "powershell -NoProfile");
}

// The documented argument rules of CommandLineToArgvW (arguments after argv[0]).
std::vector<std::string> split_like_windows(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line must not produce one more, empty argument.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    // Before a quote, two backslashes stand for one and an odd one left over makes
                    // the quote literal: three of them give one backslash and a quote character.
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        continue;
                    }
                    --i;  // the quote is handled next round
                } else {
                    arg.append(n, '\\');
                    // The run was read one character too far; stepping back lets the loop's own
                    // ++i land on the character after it.
                    --i;
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                    continue;
                }
                // The quote itself is not copied, so \"\" adds nothing, yet the argument is still
                // pushed below as an empty one.
                quoted = !quoted;
                continue;
            }
            arg += c;
        }
        out.push_back(arg);
    }
    return out;
}

TEST(Process, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::string> args = {"plain",
                                           "",
                                           "two words",
                                           "C:\\Program Files\\",
                                           "tail\\\\",
                                           "say \"hi\"",
                                           "\\\"",
                                           "a\\\\\"b c",
                                           "/LOG=C:\\Temp dir\\x.log",
                                           "-R",
                                           "C:\\_Install\\Velorin\\*.*"};
    const std::string line = platform::windows_command_line("prog", args);
    // Drops \"prog\" and the blank after it, 5 characters, because the program name is split by
    // other rules.
    const auto back = split_like_windows(line.substr(5));
    EXPECT_EQ(back, args) << line;
}

TEST(Process, ReportsExitCodeAndOutput) {
    const auto r = platform::run_process("sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_EQ(r.status, RunResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("out\n"), std::string::npos);
    EXPECT_NE(r.output.find("err\n"), std::string::npos);
}

TEST(Process, KillsAChildThatOutlivesItsLimit) {
    platform::RunOptions o;
    // Far below the 30 seconds the child would sleep, so it cannot end by itself first.
    o.timeout = 200ms;
    const auto r = platform::run_process("sleep", {"30"}, o);
    EXPECT_EQ(r.status, RunResult::Status::TimedOut);
}

TEST(Process, DoesNotWaitForAGrandchildHoldingTheOutput) {
    platform::RunOptions o;
    // The background sleep keeps the output pipe open for 30 seconds after sh has ended. Waiting
    // for the end of the output would run into this 20 second limit and give TimedOut instead of
    // Exited.
    o.timeout = 20s;
    const auto r = platform::run_process("sh", {"-c", "sleep 30 & echo started"}, o);
    ASSERT_EQ(r.status, RunResult::Status::Exited) << r.error;
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Process, ReportsAProgramThatCannotStart) {
    const auto r = platform::run_process("/nonexistent/velorin-no-such-program", {});
    EXPECT_EQ(r.status, RunResult::Status::FailedToStart);
    EXPECT_FALSE(r.error.empty());
}

TEST(Process, HandsDataThroughTheEnvironmentAndWorkingFolder) {
    test::TempDir tmp;
    platform::RunOptions o;
    o.working_dir = tmp.path();
    // Blanks, both kinds of quotes and shell syntax: passed through the environment and expanded
    // inside quotes, the text is printed and not run.
    const std::string tricky = "C:\\_Install\\it's \"here\"; $(rm -rf /) `x`";
    o.extra_env = {{"VLR2_TEST_VALUE", tricky}};
    const auto r = platform::run_process("sh", {"-c", "printf '%s|' \"$VLR2_TEST_VALUE\"; pwd"}, o);
    ASSERT_TRUE(r.exited()) << r.error;
    EXPECT_EQ(r.output, tricky + "|" + tmp.path().string() + "\n");
}

TEST(Process, DetachedLaunchRunsInItsOwnSession) {
    test::TempDir tmp;
    const auto marker = tmp / "marker";
    // The id is written under another name and then moved, so marker never appears half written to
    // the loop below.
    const auto launch = platform::launch_detached(
        "sh", {"-c", "ps -o sid= -p $$ > marker.tmp; mv marker.tmp marker"}, tmp.path());
    ASSERT_TRUE(launch.ok) << launch.error;
    // Up to 200 waits of 25 ms, about 5 seconds; a detached child gives no exit to wait for.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
    const std::string sid = test::read_file(marker);
    // getsid(0) is the session of the test itself; an equal number would mean that the child still
    // belongs to it.
    EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));
    EXPECT_FALSE(platform::launch_detached("/nonexistent/velorin-no-such-program", {}).ok);
}
