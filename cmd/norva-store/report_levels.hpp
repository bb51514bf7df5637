// The report's nesting levels, counted from its outer object: what the
// writer opens at each and what the depth limit (nvpk::maxReportDepth) is
// measured against. Below the constraints object a level is one more than
// its container's.
#pragma once

namespace cli::report_levels {

inline constexpr int report = 1;         // {"manifest", "files", "bytes"}
inline constexpr int manifest = 2;       // the manifest object
inline constexpr int manifestValue = 3;  // the manifest's entrypoint, runtime, sandbox and permissions
inline constexpr int permission = 4;     // one permission object
inline constexpr int constraints = 5;    // a permission's constraints object

}  // namespace cli::report_levels
