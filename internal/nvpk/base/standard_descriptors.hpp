// Process set-up shared by the programs.
#pragma once

namespace nvpk {

// Descriptors 0, 1 and 2 that are closed at start are opened on /dev/null,
// so that no file the process opens later takes their place and output to
// them is accepted and discarded.
void openStandardDescriptors() noexcept;

// A write to a pipe whose reader is gone ends the process by SIGPIPE,
// whatever disposition or mask the parent left it.
void restoreBrokenPipeSignal() noexcept;

}  // namespace nvpk
