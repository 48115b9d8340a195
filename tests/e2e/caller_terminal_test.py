#!/usr/bin/env python3
"""The built door and a caller on telnet,utf8 from a UTF-8 terminal, as an independent
VT-class terminal emulator (pyte) shows it: the screens start on the first row however
much the client had shown before, and the caller's Backspace key (DEL) erases.

Usage: caller_terminal_test.py ONELINER DROPFILE_TOOL
Exit code 0 when every check holds, 1 when one fails, 77 (skipped) without pyte.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

# The shared part is read from the source tree, which is left as it is: no bytecode beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pyte_screen_checks import check, finish, pyte, without_telnet_commands  # noqa: E402

ONELINER, DROPFILE_TOOL = (os.path.abspath(path) for path in sys.argv[1:3])
# What a telnet client shows before the door's first byte.
CLIENT_LINES = (b"$ telnet 127.0.0.1 2323\r\nTrying 127.0.0.1...\r\n"
                b"Connected to 127.0.0.1.\r\nEscape character is '^]'.\r\n")
QUESTION = "Add a new line to oneliner"


def terminal_showing(data):
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    stream.feed(CLIENT_LINES)
    stream.feed(data)
    return screen


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Call:
    """The door on a tcp-listen wire with these options, and the caller's connection."""

    def __init__(self, node, options):
        self.node = node
        port = free_port()
        env = dict(os.environ, PCEXPRESS=node, GANTRY_SCREEN="headless",
                   GANTRY_COM1="tcp-listen:127.0.0.1:%d,%s" % (port, options))
        self.door = subprocess.Popen([ONELINER], cwd=node, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.received = b""

    def read_until(self, text, seconds=10):
        """Reads until Text shows among the bytes for the terminal, or the line closes."""
        deadline = time.monotonic() + seconds
        self.sock.settimeout(0.2)
        while text is None or text.encode() not in without_telnet_commands(self.received):
            if time.monotonic() > deadline:
                return False
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return text is None
            self.received += chunk
        return True

    def type(self, keys):
        self.sock.sendall(keys)

    def end(self):
        closed = self.read_until(None)
        self.sock.close()
        try:
            code = self.door.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.door.kill()
            code = None
        return closed, code

    def shown(self):
        return without_telnet_commands(self.received)


def wall_last_line(node):
    with open(os.path.join(node, "KOV!TEXT.DAT"), "rb") as f:
        return f.read().split(b"\r\n")[13]


def run(options, typed_line_kept):
    with tempfile.TemporaryDirectory(prefix="gantry-vt-") as node:
        subprocess.run([DROPFILE_TOOL, "write", node, "--local", "no", "--com", "1",
                        "--time-left", "30"], check=True, stdout=subprocess.DEVNULL)
        call = Call(node, options)
        check(call.read_until(QUESTION), options + ": the question arrives")
        screen = terminal_showing(call.shown())
        # Banner rows 1-6 (its last space wraps), fourteen wall lines, then the question.
        check(QUESTION in screen.display[20], options + ": the question on row 21", screen)
        check(screen.display[0].strip() != "", options + ": the banner on row 1", screen)
        check(screen.display[6].startswith("     KOV oNELiNER"),
              options + ": the first wall line on row 7", screen)
        check(not any("Connected to" in row for row in screen.display),
              options + ": the client's own lines are cleared away", screen)
        # The same bytes without the homes: a VT terminal starts the wall below its lines.
        unhomed = terminal_showing(call.shown().replace(b"\x1b[2J\x1b[H", b"\x1b[2J"))
        check(QUESTION not in unhomed.display[20],
              options + ": without the home the wall would start lower", unhomed)

        call.type(b"y")
        check(call.read_until("characters"), options + ": the input frame arrives")
        call.type(b"abc\x7fd\r")
        closed, code = call.end()
        check(closed, options + ": the door hangs up")
        check(code == 0, options + ": exit code 0, not %r" % code)
        screen = terminal_showing(call.shown())
        frame = [i for i, row in enumerate(screen.display) if "Enter text below" in row]
        check(len(frame) == 1, options + ": the input frame on the screen", screen)
        if frame and typed_line_kept == b"abd":
            check(screen.display[frame[0] + 1].rstrip() == "    abd",
                  options + ": the caller sees abd", screen)
        check(wall_last_line(node) == typed_line_kept,
              options + ": the wall stores %r, not %r" % (typed_line_kept, wall_last_line(node)))


run("telnet,utf8", b"abd")
run("telnet,utf8,rawdel", b"abc\x7fd")
finish()
