// norva-store: inspects an application package and reports on it.
//
//   norva-store inspect <package.nvpk>
//
// Status 0: the report was written to standard output. Status 1: the
// inspection failed ("inspect: " line) or the report could not be written
// ("output: " line). Status 2: wrong usage. SIGABRT after one such line:
// memory ran out.

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include "base/standard_descriptors.hpp"
#include "confine.hpp"
#include "report.hpp"
#include "walk/inspect.hpp"

namespace {

constexpr std::string_view usageLine = "usage: norva-store inspect <package.nvpk>\n";

// One line to standard error in one write request; its outcome changes
// nothing (a broken pipe ends the process by the signal).
void writeErrorLine(std::string_view line) {
    cli::DescriptorSink err(STDERR_FILENO, "standard error");
    (void)err.write(line);
}

// A failed allocation unwinds to main as std::bad_alloc, whatever step it
// was in. It is the host's limit, not the package's fault, so the run
// names it in one line and then ends by SIGABRT as the C++ runtime would:
// an ending by a signal is what an ingest pipeline holds and tries again,
// where status 1 with an "inspect: " line would reject the package. The
// lines are composed in advance: writing one needs no memory.
constexpr std::string_view inspectOutOfMemory = "inspect: out of memory\n";
constexpr std::string_view outputOutOfMemory = "output: out of memory\n";

}  // namespace

int main(int argc, char** argv) {
    nvpk::openStandardDescriptors();
    nvpk::restoreBrokenPipeSignal();

    if (argc != 3 || std::strcmp(argv[1], "inspect") != 0) {
        writeErrorLine(usageLine);
        return 2;
    }

    // Which line a failed allocation ends the run with: the inspection's
    // until it has returned, then the report's.
    std::string_view outOfMemory = inspectOutOfMemory;
    try {
        // The run gives up what it no longer needs once the package is
        // open; where the kernel refuses, it goes on unconfined.
        const auto inspection =
            nvpk::Inspect(argv[2], [](int packageDescriptor) { (void)cli::confineProcess(packageDescriptor); });
        if (!inspection) {
            writeErrorLine("inspect: " + inspection.error().message() + "\n");
            return 1;
        }

        outOfMemory = outputOutOfMemory;
        cli::DescriptorSink out(STDOUT_FILENO, "standard output");
        if (const auto written = cli::writeReport(*inspection, out); !written) {
            writeErrorLine("output: " + written.error().message() + "\n");
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        writeErrorLine(outOfMemory);
        std::abort();
    }
}
