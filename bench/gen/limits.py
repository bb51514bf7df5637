"""The tool's limits, read from internal/nvpk/base/limits.hpp, so that a
package made to reach a bound follows the bound when it moves. Only limits
written as a plain number are read; a limit that is missing, renamed or
written otherwise stops the import rather than leaving a stale figure."""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "internal", "nvpk", "base", "limits.hpp")
_DEFINITION = re.compile(r"^inline constexpr Limit (\w+) = ([^;]*);", re.MULTILINE)


def read(path=HEADER):
    """Every limit of the header whose value is a decimal number, by its
    C++ name."""
    with open(path) as f:
        text = f.read()
    return {name: int(value) for name, value in _DEFINITION.findall(text)
            if re.fullmatch(r"[0-9]+", value.strip())}


ALL = read()


def limit(name):
    if name not in ALL:
        raise LookupError(f"{HEADER}: no limit {name} written as a number")
    return ALL[name]


MAX_ENTRIES = limit("maxEntries")
MAX_FILE_SIZE = limit("maxFileSize")
MAX_EXPANDED_SIZE = limit("maxExpandedSize")
MAX_MANIFEST_SIZE = limit("maxManifestSize")
MAX_METADATA_SIZE = limit("maxMetadataSize")
MAX_TRAILING_ZEROS = limit("maxTrailingZeros")
MAX_PACKAGE_METADATA = limit("maxPackageMetadata")
MAX_PATH_LENGTH = limit("maxPathLength")
MAX_NAME_ELEMENT = limit("maxNameElement")
MAX_JSON_DEPTH = limit("maxJsonDepth")
MAX_REPORT_DEPTH = limit("maxReportDepth")
MAX_REPORT_SIZE = limit("maxReportSize")
