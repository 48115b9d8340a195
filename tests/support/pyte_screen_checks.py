"""What the tests that play a caller's terminal with pyte share: pyte itself (or the skip
without it), the checks with the screen shown when one fails, the bytes a telnet client hands
its terminal, and the exit code that reports them.

A test puts this folder on sys.path and imports what it needs; the import exits 77 (skipped)
when pyte is not installed.
"""

import sys

try:
    import pyte  # noqa: F401 (for the tests that import it from here)
except ImportError:
    print("skipped: the pyte terminal emulator is not installed (Debian: python3-pyte)")
    sys.exit(77)

IAC, SB, SE = 0xFF, 0xFA, 0xF0
failures = []


def check(condition, what, screen=None):
    """Notes a failed check, with the screen's rows when there is one."""
    if not condition:
        failures.append(what)
        print("FAILED:", what)
        if screen is not None:
            for number, row in enumerate(screen.display):
                print("  %2d |%s|" % (number, row))


def without_telnet_commands(data):
    """The bytes a telnet client hands to its terminal: commands and sub-negotiations out."""
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] != IAC:
            out.append(data[i])
            i += 1
        elif i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif i + 1 < len(data) and data[i + 1] == SB:
            end = data.find(bytes([IAC, SE]), i + 2)
            i = len(data) if end < 0 else end + 2
        elif i + 1 < len(data) and 0xFB <= data[i + 1] <= 0xFE:
            i += 3
        else:
            i += 2
    return bytes(out)


def finish():
    """Exits 1 when a check failed, and says so when every one held."""
    if failures:
        sys.exit(1)
    print("every check held")
