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

// The tool's command line and environment as execve takes them: the tool's path and `args`, and
// exactly `env`. Built before a fork, so that the child has nothing left to do but exec().
class ToolCommand {
  public:
    ToolCommand(const std::vector<std::string>& args, std::vector<std::string> env);
    ToolCommand(const ToolCommand&) = delete;
    ToolCommand& operator=(const ToolCommand&) = delete;

    // Replaces the calling process with the tool; ends it with status 127 when that fails.
    [[noreturn]] void exec();

  private:
    std::vector<std::string> argv_;
    std::vector<std::string> env_;
    std::vector<char*> argvPointers_;
    std::vector<char*> envPointers_;
};

// The path of the built tool that runTool starts.
std::string toolPath();

// The path of a file shipped in the source tree, such as "sim/machines/m3.json".
std::string sourcePath(const std::string& relative);

} // namespace aeridon::test
