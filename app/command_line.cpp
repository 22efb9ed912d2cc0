/*
 * Builds the options in one pass over the non-empty arguments, then lets a screenshot path switch
 * the no-I/O flag on. The argc/argv form only converts its strings and hands them to the vector
 * form.
 */
#include "app/command_line.h"

namespace velquorin {

CommandLineOptions parseCommandLine(const std::vector<std::string>& arguments) {
    // Empty arguments count as no token at all, as runs of separators do in a single
    // command-line string.
    std::vector<const std::string*> tokens;
    for (const std::string& a : arguments)
        if (!a.empty()) tokens.push_back(&a);

    CommandLineOptions options;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = *tokens[i];
        if (token == "--screenshot") {
            // The ++i consumes the path, so "--screenshot --no-io" stores "--no-io" as the path
            // and does not test it as a switch.
            if (i + 1 < tokens.size()) options.screenshotPath = *tokens[++i];
        } else if (token == "--no-io") {
            options.noIoMode = true;
        }
    }
    if (!options.screenshotPath.empty()) options.noIoMode = true;
    return options;
}

CommandLineOptions parseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
    return parseCommandLine(arguments);
}

bool devicesDisabled(const CommandLineOptions& options) {
    // The path is tested as well, so options filled in without parseCommandLine give the same
    // answer.
    return options.noIoMode || !options.screenshotPath.empty();
}

}  // namespace velquorin
