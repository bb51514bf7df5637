// norva-repack: inspects an upload as norva-store inspect does, in the
// same forward pass, and writes the tree it inspected in the canonical
// form.
//
//   norva-repack <upload.nvpk> <out.nvpk>
//
// Status 0: the package is at <out.nvpk> and the report on standard
// output. Status 1: one line "inspect: <message>" (the upload, as
// norva-store inspect words it) or "output: <message>" (the output side,
// or a report the writer refuses); <out.nvpk> is as it was. Status 2:
// wrong usage. SIGABRT after an "out of memory" line: memory ran out.
//
// The parent opens the upload, the output's folder and the two unnamed
// files in it, then forks: the child confines itself to those descriptors
// and does all the reading and writing; the parent, which never reads a
// byte of the upload, names the finished package once the child has
// succeeded, and otherwise ends as the child ended.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/standard_descriptors.hpp"
#include "command_line.hpp"
#include "confine.hpp"
#include "destination.hpp"
#include "file_io.hpp"
#include "output_errors.hpp"
#include "repacker.hpp"
#include "report.hpp"
#include "walk/inspect.hpp"

namespace {

// One line to standard error in one write request; its outcome changes
// nothing (a broken pipe ends the process by the signal).
void writeErrorLine(std::string_view line) {
    cli::DescriptorSink err(STDERR_FILENO, "standard error");
    (void)err.write(line);
}

// The upload's failures in inspect's words, the output side's as its own.
std::string failureLine(const nvpk::Error& error) {
    return (error.is(repack::outputFault) ? "output: " : "inspect: ") + error.message() + "\n";
}

// Composed in advance: writing one needs no memory. Which one a failed
// allocation ends the run with: the inspection's until it has passed, then
// the output's.
constexpr std::string_view inspectOutOfMemory = "inspect: out of memory\n";
constexpr std::string_view outputOutOfMemory = "output: out of memory\n";

// The confined child's work; its exit status. The package is written only
// once the upload has passed and its report fits, and the report only once
// the package is complete.
int repackUpload(nvpk::FileSource& upload, const repack::Destination& destination) {
    std::string_view outOfMemory = inspectOutOfMemory;
    try {
        repack::FileSpool spool(destination.spool(), destination.spoolName());
        repack::Repacker repacker(spool);
        const auto inspection = nvpk::inspectSource(upload, &repacker);
        if (!inspection) {
            writeErrorLine(failureLine(inspection.error()));
            return 1;
        }
        outOfMemory = outputOutOfMemory;
        if (const auto fits = cli::reportFits(cli::measureReport(*inspection)); !fits) {
            writeErrorLine("output: " + fits.error().message() + "\n");
            return 1;
        }
        repack::FileSink package(destination.output(), destination.path());
        if (const auto written = repacker.write(package); !written) {
            writeErrorLine(failureLine(written.error()));
            return 1;
        }
        cli::DescriptorSink out(STDOUT_FILENO, "standard output");
        if (const auto reported = cli::writeReport(*inspection, out); !reported) {
            writeErrorLine("output: " + reported.error().message() + "\n");
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        writeErrorLine(outOfMemory);
        std::abort();
    }
}

// Ends this process by the signal that ended the child, without a core
// file of its own.
[[noreturn]] void endBySignal(int signal) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    ::_exit(128 + signal);
}

int repackInChild(nvpk::FileSource& upload, repack::Destination& destination) {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        writeErrorLine(failureLine(repack::outputError(std::string("fork: ") + std::strerror(errno))));
        return 1;
    }
    if (child == 0) {
        // The child ends with the parent: it is nothing without it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        const auto spool = static_cast<std::uint32_t>(destination.spool());
        // Where the kernel refuses the filter the run goes on unconfined.
        (void)cli::confineProcess(cli::ConfinedDescriptors{
            static_cast<std::uint32_t>(upload.descriptor()),
            {spool, static_cast<std::uint32_t>(destination.output())},
            {spool},
        });
        ::_exit(repackUpload(upload, destination));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            writeErrorLine(failureLine(repack::outputError(std::string("wait: ") + std::strerror(errno))));
            return 1;
        }
    }
    if (WIFSIGNALED(status)) endBySignal(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
    if (const auto committed = destination.commit(); !committed) {
        writeErrorLine(failureLine(committed.error()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    nvpk::openStandardDescriptors();
    nvpk::restoreBrokenPipeSignal();
    const nvpk::CommandWords line = repack::parseCommandLine(argc, argv);
    cli::DescriptorSink out(STDOUT_FILENO, "standard output");
    switch (line.action) {
        case nvpk::CommandWords::Action::usage: writeErrorLine(repack::usageLine()); return 2;
        case nvpk::CommandWords::Action::help: return out.write(repack::helpText()) ? 0 : 1;
        case nvpk::CommandWords::Action::version: return out.write(repack::versionLine()) ? 0 : 1;
        case nvpk::CommandWords::Action::run: break;
    }
    try {
        auto upload = nvpk::openPackage(line.operands[0]);
        if (!upload) {
            writeErrorLine("inspect: " + upload.error().message() + "\n");
            return 1;
        }
        auto destination = repack::Destination::open(line.operands[1]);
        if (!destination) {
            writeErrorLine(failureLine(destination.error()));
            return 1;
        }
        return repackInChild(*upload, *destination);
    } catch (const std::bad_alloc&) {
        writeErrorLine(inspectOutOfMemory);
        std::abort();
    }
}
