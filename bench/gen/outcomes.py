"""The lines the tool must end with on the benchmark packages it refuses
(status 1), so that a benchmark never times a refusal it did not mean."""

from limits import MAX_PACKAGE_METADATA, MAX_PATH_LENGTH, MAX_REPORT_SIZE

CHAIN = "inspect: read archive: invalid tar header: two pax headers before one entry"
METADATA = f"inspect: read archive: tar metadata of the package over {MAX_PACKAGE_METADATA} bytes"
REPORT = f"output: report longer than {MAX_REPORT_SIZE} bytes"


def path_too_long(path):
    """The line of an entry path over the limit: it quotes only the start."""
    return f'inspect: entry path longer than {MAX_PATH_LENGTH} bytes: "{path[:64]}"...'
