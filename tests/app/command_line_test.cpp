/*
 * Checks how argument tokens become a CommandLineOptions and how devicesDisabled reads one back.
 * The table feeds the vector overload, the second test feeds the argc/argv overload, which drops
 * the first element, and the last test sets a field by hand without parsing.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquorin {
namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    // Also the expected result of devicesDisabled. A parsed path turns the flag on too, so
    // "--screenshot /tmp/out.png" gives true without "--no-io".
    bool noIoMode;
    std::string screenshotPath;
};

TEST(CommandLine, ModesFromArguments) {
    const CommandLineCase cases[] = {
        {"nothing", {}, false, ""},
        {"no-io alone", {"--no-io"}, true, ""},
        {"screenshot with a path", {"--screenshot", "/tmp/out.png"}, true, "/tmp/out.png"},
        {"screenshot as the last token", {"--screenshot"}, false, ""},
        {"screenshot last, with no-io before", {"--no-io", "--screenshot"}, true, ""},
        {"screenshot takes the next token whatever it is", {"--screenshot", "--no-io"}, true, "--no-io"},
        {"unknown tokens are ignored", {"-x", "hello", "--no-io", "--NO-IO"}, true, ""},
        {"options are case-sensitive", {"--Screenshot", "a.png", "--NO-IO"}, false, ""},
        {"empty tokens are skipped", {"--screenshot", "", "b.png"}, true, "b.png"},
        {"the last screenshot wins", {"--screenshot", "a.png", "--screenshot", "b.png"}, true, "b.png"},
        {"a path may hold spaces and quotes", {"--screenshot", "\"my shot.png\""}, true, "\"my shot.png\""},
        {"a token after the path is read again", {"--screenshot", "a.png", "--no-io"}, true, "a.png"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLineOptions options = parseCommandLine(c.arguments);
        EXPECT_EQ(options.noIoMode, c.noIoMode);
        // When "--no-io" follows "--screenshot" the flag is true either way; the path is what
        // shows that the token was consumed as a file name.
        EXPECT_EQ(options.screenshotPath, c.screenshotPath);
        EXPECT_EQ(devicesDisabled(options), c.noIoMode);
    }
}

TEST(CommandLine, ProgramNameIsNotAnArgument) {
    const char* argv[] = {"--no-io", "--screenshot", "shot.png"};
    const CommandLineOptions options = parseCommandLine(3, argv);
    EXPECT_EQ(options.screenshotPath, "shot.png");
    EXPECT_TRUE(options.noIoMode);

    // The flag above is also set by the screenshot path. With a count of 1 no path is left, so
    // true here could come only from reading argv[0].
    const char* only[] = {"--no-io"};
    EXPECT_FALSE(parseCommandLine(1, only).noIoMode);
}

TEST(CommandLine, DevicesStayClosedWhenEitherFieldAsksForIt) {
    CommandLineOptions options;
    EXPECT_FALSE(devicesDisabled(options));
    options.screenshotPath = "x.png";  // set without the flag, as a caller might
    EXPECT_TRUE(devicesDisabled(options));
}

}  // namespace
}  // namespace velquorin
