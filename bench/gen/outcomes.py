"""The lines the tool must end with on the benchmark packages it refuses
(status 1), so that a benchmark never times a refusal it did not mean."""

MAX_PATH = 4096
MAX_PACKAGE_METADATA = 20 << 20
MAX_REPORT_SIZE = 256 << 20

CHAIN = "inspect: read archive: invalid tar header: two pax headers before one entry"
METADATA = f"inspect: read archive: tar metadata of the package over {MAX_PACKAGE_METADATA} bytes"
REPORT = f"output: report longer than {MAX_REPORT_SIZE} bytes"


def path_too_long(path):
    """The line of an entry path over the limit: it quotes only the start."""
    return f'inspect: entry path longer than {MAX_PATH} bytes: "{path[:64]}"...'
