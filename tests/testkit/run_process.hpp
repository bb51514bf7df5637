// Runs the built tool as a child process and captures what it does.
#pragma once

#include <string>
#include <vector>

namespace testkit {

struct ProcessOptions {
    std::string cwd;                       // empty: inherit
    std::vector<std::string> environment;  // "NAME=value"; empty: inherit
    enum class Stdout { capture, closed, devFull, closedPipe } stdoutMode = Stdout::capture;
    bool ignoreSigpipe = false;  // the child starts with SIGPIPE ignored
};

struct ProcessResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

// The command that runs a built program: its path, behind the emulator
// that runs it where the build is for another processor (qemu-aarch64).
std::vector<std::string> programCommand(const std::string& program);
// The same for norva-store.
std::vector<std::string> toolCommand();

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});
// norva-store.
ProcessResult runTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace testkit
