// Starts build/aeridon as a separate process, as a user or a script would.
#pragma once

#include <string>
#include <vector>

namespace aeridon::test {

struct ToolRun {
    int status = -1; // the exit status; -1 if the process did not exit normally
    std::string standardOutput;
    std::string standardError;
};

// Runs the tool with `args` (without the program name) and exactly the environment `env`
// ("NAME=value" entries; nothing is inherited), and waits for it.
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The path of the built tool that runTool starts.
std::string toolPath();

// The path of a file shipped in the source tree, such as "sim/machines/m3.json".
std::string sourcePath(const std::string& relative);

} // namespace aeridon::test
