#!/usr/bin/env python3
"""One door server with a CP437 telnet port and a UTF-8 telnet port, each caller's terminal
played by an independent emulator (pyte): the CP437 caller as a BBS client draws it (CP437
glyphs, the cursor home at a clear screen), the UTF-8 caller as a VT terminal. Both see the
same screen, the art drawn right; neither gets the other's bytes.

Usage: door_server_terminals_test.py GANTRY_DOOR ONELINER
Exit code 0 when every check holds, 1 when one fails, 77 (skipped) without pyte.
"""

import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pyte_screen_checks import check, finish, pyte, without_telnet_commands  # noqa: E402

GANTRY_DOOR, ONELINER = (os.path.abspath(path) for path in sys.argv[1:3])
QUESTION = "Add a new line to oneliner"
ART = "\u2584\u2580\u2580\u2580\u2584"  # the banner's first glyphs: ▄▀▀▀▄


def bbs_client_showing(data):
    """A CP437 BBS client: each byte its CP437 glyph, and a clear screen homes the cursor."""
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    stream.feed(data.replace(b"\x1b[2J", b"\x1b[2J\x1b[H").decode("cp437"))
    return screen


def vt_terminal_showing(data):
    """A UTF-8 VT terminal."""
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(data)
    return screen


def serving_ports(server, count):
    """The ports the server says it listens on, in the order of its --serve options."""
    said, deadline = b"", time.monotonic() + 10
    while said.count(b"event=listen kind=telnet address=") < count and time.monotonic() < deadline:
        ready, _, _ = select.select([server.stderr], [], [], 0.2)
        if ready:
            said += os.read(server.stderr.fileno(), 4096)
    return [int(p) for p in re.findall(rb"event=listen kind=telnet address=127\.0\.0\.1:(\d+)", said)]


def read_until(sock, text, seconds=10):
    received, deadline = b"", time.monotonic() + seconds
    sock.settimeout(0.2)
    while text.encode() not in without_telnet_commands(received):
        if time.monotonic() > deadline:
            break
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        received += chunk
    # The question is not the screen's last byte: take what follows it until the door has
    # been quiet for a moment, so a loaded machine's later segments are not left out.
    sock.settimeout(0.5)
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        received += chunk
    return without_telnet_commands(received)


with tempfile.TemporaryDirectory(prefix="gantry-ports-") as board:
    private = os.path.join(board, "tmp")
    os.mkdir(private)
    env = {k: v for k, v in os.environ.items() if not k.startswith("GANTRY_") and k != "PCEXPRESS"}
    env["TMPDIR"] = private
    server = subprocess.Popen(
        [GANTRY_DOOR, "--serve", "telnet:127.0.0.1:0", "--serve", "telnet:127.0.0.1:0,utf8",
         "--nodes", "1-2", "--", ONELINER],
        cwd=board, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    try:
        ports = serving_ports(server, 2)
        check(len(ports) == 2, "the server names both ports: %r" % ports)
        if len(ports) == 2:
            cp437 = socket.create_connection(("127.0.0.1", ports[0]), timeout=5)
            utf8 = socket.create_connection(("127.0.0.1", ports[1]), timeout=5)
            cp437_bytes = read_until(cp437, QUESTION)
            utf8_bytes = read_until(utf8, QUESTION)
            bbs = bbs_client_showing(cp437_bytes)
            vt = vt_terminal_showing(utf8_bytes)
            check(any(ART in row for row in bbs.display), "the CP437 caller sees the art", bbs)
            check(any(ART in row for row in vt.display), "the UTF-8 caller sees the art", vt)
            check(any(QUESTION in row for row in bbs.display), "the CP437 caller's question", bbs)
            check(bbs.display == vt.display, "both callers see the same screen", vt)
            # Each got its own bytes: CP437 (the glyph's one byte), and valid UTF-8.
            check(b"\xdc\xdf\xdf\xdf\xdc" in cp437_bytes, "the CP437 caller gets CP437 bytes")
            check(ART.encode("utf-8") in utf8_bytes, "the UTF-8 caller gets UTF-8")
            try:
                cp437_bytes.decode("utf-8")
                check(False, "the CP437 caller's bytes are no UTF-8")
            except UnicodeDecodeError:
                pass
            for sock in (cp437, utf8):
                sock.sendall(b"n")
                sock.close()
    finally:
        server.terminate()
        try:
            server.wait(timeout=15)
        except subprocess.TimeoutExpired:
            server.kill()
            check(False, "the server ends at SIGTERM")

finish()
