#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora under fuzz/corpus/<target>/: board files written by
the drop-file tool, macro texts, ANSI art and the door's own screens, modem results, Telnet
streams, terminal keys and the machine's settings, each laid out as its target reads its
input. Run it again after a target changes its input's layout:

    fuzz/make_seeds.py build/dropfile_tool build/oneliner
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
DROPFILE_TOOL, ONELINER = (os.path.abspath(p) for p in sys.argv[1:3])
CONFIG_NAME_OFFSET = 501  # where macros_fuzz starts taking the configuration
DROP_SIZE = 1704


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def write_all(target, table, prefix=b""):
    """One seed a row of Table, each its text after Prefix."""
    for name, text in table.items():
        raw = text if isinstance(text, bytes) else text.encode("latin-1")
        write(target, name, prefix + raw)


def board_files(*options):
    """The drop file and configuration file the tool writes for node 0 with Options."""
    with tempfile.TemporaryDirectory() as node:
        subprocess.run([DROPFILE_TOOL, "write", node, *options], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(node, "PCEDOOR.DA0"), "rb") as f:
            drop = f.read()
        config = b""
        if os.path.exists(os.path.join(node, "EXPRESS.CF0")):
            with open(os.path.join(node, "EXPRESS.CF0"), "rb") as f:
                config = f.read()
        return drop, config


def door_screens():
    """What a caller on a plain wire receives from a whole call that answers n."""
    with tempfile.TemporaryDirectory() as node:
        subprocess.run([DROPFILE_TOOL, "write", node, "--local", "no", "--com", "1",
                        "--user", "Jane Doe"], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, PCEXPRESS=node, GANTRY_COM1="stdio", GANTRY_SCREEN="headless")
        door = subprocess.Popen([ONELINER], cwd=node, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(1)  # the answer after the question, not at once with end of input
        out, _ = door.communicate(b"n", timeout=30)
        return out


BOARDS = {
    "local-logon": ["--local", "yes", "--user", "Local Sysop"],
    "remote-uart-com1": ["--local", "no", "--com", "1", "--baud", "38400"],
    "remote-fossil-com2": ["--local", "no", "--com", "2", "--driver", "3"],
    "nonstandard-port": ["--local", "no", "--com", "3", "--irq", "5", "--address", "0x2E8"],
    "long-strings": ["--local", "yes", "--user", "A" * 30, "--location", "L" * 46,
                     "--board-name", "B" * 30, "--sysop", "S" * 36,
                     "--text-dir", "C:\\PCE\\TEXT\\", "--colour1", "\x1b[0;1;33m"],
    "no-configuration": ["--local", "no", "--com", "1", "--no-config"],
    "no-time-left": ["--local", "yes", "--time-left", "0", "--level", "255"],
}


def door_startup():
    for name, options in BOARDS.items():
        drop, config = board_files(*options)
        write("door_startup_fuzz", name, drop + config)
    drop, config = board_files(*BOARDS["local-logon"])
    write("door_startup_fuzz", "short-drop-file", drop[:1000])
    # Length bytes above every capacity: a user name of 40, a sysop of 36, a location of 52.
    drop, config = bytearray(drop), bytearray(config)
    drop[0], config[532], config[5271] = 40, 36, 52
    write("door_startup_fuzz", "long-length-bytes", bytes(drop + config))


MACRO_TEXTS = {
    "caller": "Hello @USERNAME@ from @LOCATION@, @PHONENR@, level @SECLEVELS@",
    "board": "@BOARDNAME@ run by @SYSOP@ in @BBSLOCATION@ - @KITVERSION@",
    "counts": "@CALLS@ calls, @UPS@ up @DOWNS@ down, @UPK@k/@DOWNK@k, @MPOSTED@/@MRECIVED@",
    "ratios": "@RATIO@ @RATIOTYPE@ @COMPUTERTYPE@ @TIMEDAY@ @TOPUPCPS@ @TOPDOWNCPS@ @DOWNBDAY@",
    "times": "@DATE@ @TIME@ @LASTDATE@ @LASTTIME@ @TIMELEFT@ min, node @NODENR@ at @BAUD@",
    "files": "@CONFNAME@ @LASTCONF@ @TOTALSCALLS@ @TODAYCALLS@",
    "screen": "@CLS@@MOREOFF@@MOREON@top@CLREOL@ |07@X0Cred@X07",
    "broken": "@USERNAME @user@ @@ @NOSUCHMACRO@ @USERNAME@@SYSOP@ @",
}


def macros():
    drop, config = board_files(*BOARDS["long-strings"])
    for name, text in MACRO_TEXTS.items():
        raw = text.encode("latin-1")
        write("macros_fuzz", name, bytes([len(raw)]) + raw + drop + config[CONFIG_NAME_OFFSET:])
    raw = MACRO_TEXTS["caller"].encode("latin-1")
    write("macros_fuzz", "text-only", bytes([len(raw)]) + raw)


ANSI_ART = {
    "cursor-moves": "\x1b[2J\x1b[10;20HHello\x1b[5A\x1b[3C\x1b[2B\x1b[4DX\x1b[H\x1b[K",
    "colours": "\x1b[0;1;31mred\x1b[0;33;44myellow on blue\x1b[5;37mblink\x1b[0m\x1b[m",
    "save-restore": "\x1b[s\x1b[20;70Hcorner\x1b[u\x1b[0J\x1b[1K\x1b[2K",
    "box": "\x1b[0;36m\xc9" + "\xcd" * 20 + "\xbb\r\n\xba Gantry \x1b[1mdoor\x1b[0;36m \xba\r\n\xc8"
           + "\xcd" * 20 + "\xbc\r\n\x1b[0m",
    "odd-sequences": "\x1b[;H\x1b[999;999H\x1b[=7h\x1b[?25l\x1b[6n\x1b[1;2;3;4;5;6;7;8;9;10m\x1b",
}


def ansi():
    write_all("ansi_emulator_fuzz", ANSI_ART, prefix=b"\x10")
    write("ansi_emulator_fuzz", "wall-screens", b"\x4f" + door_screens())
    write("ansi_emulator_fuzz", "status-window", b"\x01" + ANSI_ART["cursor-moves"].encode())


COLOUR_TEXTS = {
    "pipes": "|07Hello |15World |00|16|23 |9|1x|",
    "at-x": "@X0CRed@X07 grey @X1Fwhite on blue @X8Eblink @Xzz @X0",
    "board-colours": "|51one|52two|53three|54four @X91@X92@X93@X94 end",
    "mixed": "|04@X0C|12@X07@X@|@|||@@X0@X00",
}


def colours():
    write_all("colour_codes_fuzz", COLOUR_TEXTS)


def pipeline():
    cases = {
        "ansi-line-edit": (0x01, 70, "Hello |04red @X0Cbright @USERNAME@", "abc\x08d\x1b[D\x1b[CXY\r"),
        "plain-quiet": (0x02, 20, "no ansi |15here", "0123456789012345678901234\r"),
        "no-pipes-dots": (0x14, 10, "|07kept", "\x1b[H\x1b[F\x1b[3~ab\x7f\x1b\r"),
        "escape": (0x09, 5, "x", "\x1b"),
    }
    for name, (flags, max_len, text, keys) in cases.items():
        half = max(len(text), len(keys))
        body = text.ljust(half).encode("latin-1") + keys.ljust(half, "\r").encode("latin-1")
        write("door_pipeline_fuzz", name, bytes([flags, max_len]) + body)


MODEM_RESULTS = {
    "ok": "OK\r\n",
    "connect-2400": "\r\nCONNECT 2400\r\n",
    "connect-arq": "\r\nCONNECT 14400/ARQ/V42BIS\r\n",
    "ring-then-connect": "\r\nRING\r\n\r\nCONNECT 38400\r\n",
    "failures": "NO CARRIER\r\nBUSY\r\nERROR\r\nNO DIALTONE\r\nNO ANSWER\r\n",
    "numeric": "0\r1\r10\r13\r18\r",
    "echoed-command": "ATZ\r\r\nOK\r\n",
}


def modem():
    write_all("modem_result_fuzz", MODEM_RESULTS)


def telnet():
    streams = {
        "negotiation": b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfd\x00hello\r\n",
        "terminal-type": b"\xff\xfa\x18\x00xterm-256color\xff\xf0typed\r\x00",
        "doubled-ff": b"a\xff\xffb\xff\xf1c\xff\xff\xff\xff\r\n",
        "utf8-text": "café ╔═╗ €5 ☺\r\n".encode("utf-8"),
        "broken-utf8": b"\xc3(\xe2\x82\xf0\x9f\x98\x80\xed\xa0\x80\xc0\xaf\xff\xfe\xfd",
        "line-ends": b"lf alone\nthen cr lf\r\nthen cr nul\r\x00lf lf\n\nend",
    }
    # Read whole, and cut into reads of 1, 2 and 5 bytes.
    write_all("telnet_decoder_fuzz", {k + "-whole": v for k, v in streams.items()}, b"\x00")
    write_all("telnet_decoder_fuzz", {k + "-cut": v for k, v in streams.items()}, b"\x03\x01\x02\x05")


KEYS = {
    "arrows-xterm": "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F",
    "arrows-ss3": "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF\x1bOP\x1bOQ\x1bOR\x1bOS",
    "function-keys": "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
    "modifiers": "\x1b[1;2A\x1b[1;3C\x1b[1;5D\x1b[1;6B\x1b[3;5~\x1b[5;2~\x1b[1;2P",
    "editing": "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x7f\x08\t\r",
    "rxvt-linux": "\x1b[[A\x1b[[E\x1b[7~\x1b[8~\x1b[7^\x1b[2$\x1bOa",
    "alt-keys": "\x1bx\x1bQ\x1b1\x1b \x1b\x1b",
    "utf8": "é€☺".encode("utf-8") + b"\xc3",
    "plain": "Hello, World! 123 ~`",
}


def keys():
    write_all("key_decoder_fuzz", KEYS)


# What callers' terminals send as keys, for the wire's translation into the door's forms.
CALLER_KEYS = {
    "home-end": "world\x1b[1~1\x1b[4~2\x1b[7~3\x1b[8~4\x1bOH5\x1bOF6\x1b[H7\x1b[F8",
    "arrows": "\x1bOA\x1bOB\x1bOC\x1bOD\x1b[A\x1b[b\x1b[C\x1b[D",
    "editing": "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x7f\x08",
    "function-keys": "\x1bOP\x1bOS\x1b[11~\x1b[15~\x1b[24~\x1b[[A\x1b[[E",
    "modifiers": "\x1b[1;5C\x1b[1;2H\x1b[3;5~\x1bO2P\x1b[2$\x1b[7^\x1b\x1b[A\x1b\x1bOD",
    "door-forms": "\x1b[Z\x1bx\x1b\x1b\x1b[K\x1bO\r",
    "broken": "\x1b[1\r\x1b[1\x1b[4~\x1b[" + "9" * 20 + "~\x1bO",
}


def caller_keys():
    # Read whole, and cut into reads of 1, 2 and 5 bytes.
    write_all("caller_keys_fuzz", {k + "-whole": v for k, v in CALLER_KEYS.items()}, b"\x00")
    write_all("caller_keys_fuzz", {k + "-cut": v for k, v in CALLER_KEYS.items()}, b"\x03\x01\x02\x05")


COM_SETTINGS = {
    "listen": "tcp-listen:2323",
    "listen-host-options": "tcp-listen:0.0.0.0:2323,telnet,utf8,rawdel",
    "handed-over-keys": "fd:4,rawkeys,lfenter",
    "listen-ipv6": "tcp-listen:[::1]:2323",
    "connect": "tcp:bbs.example.org:23,telnet",
    "chip-options": "tcp:127.0.0.1:23,uart=16550A,addr=0x3F8,irq=4",
    "old-chip": "stdio,uart=8250B,irq=3",
    "handed-over": "fd:3,utf8",
    "pty": "pty:/tmp/com1",
    "tty": "tty:/dev/ttyS0,uart=16450",
    "chip-only": ",uart=16550,addr=0x2E8,irq=5",
    "none": "none",
    "bad": "tcp-listen:x,bogus,uart=9999,addr=0x1,irq=99",
}

CLOCK_SETTINGS = {
    "plain": "2026-12-22T23:50:00",
    "fast": "2026-12-22T23:50:00@60",
    "slow": "1999-12-31T23:59:59@0.5",
    "leap-day": "2028-02-29T12:00:00@1e3",
    "edges": "1980-01-01T00:00:00@1000000",
    "bad": "2026-13-22T23:50:00@-2x",
}


def settings():
    write_all("com_setting_fuzz", COM_SETTINGS)
    write_all("clock_setting_fuzz", CLOCK_SETTINGS)


DOOR_SYS = "".join(
    {1: "COM1:", 2: "38400", 4: "2", 10: "Jane Q Doe", 11: "Springfield", 15: "110", 18: "2700",
     19: "45", 20: "GR", 21: "23", 35: "Sam Sysop", 36: "Janey"}.get(n, "x") + "\r\n"
    for n in range(1, 53))

OTHER_BOARDS_DROP_FILES = {
    "door32-telnet": "2\r\n5\r\n38400\r\nMystic 1.12\r\n42\r\nJane Doe\r\nJaney\r\n30\r\n45\r\n1\r\n3\r\n",
    "door32-local-lf": "0\n0\n0\nSynchronet 3.19\n1\nMary Ann Smith   \n\n100\n20\n0\n12\n",
    "doorsys-52": DOOR_SYS,
    "doorsys-31": "".join(DOOR_SYS.splitlines(True)[:31]),
    "dorinfo": "The Rusty Anchor\r\nSAM\r\nSYSOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
               "Salem, OR\r\n3\r\n50\r\n33\r\n-1\r\n",
    "bad-numbers": "2\nx\n-1\n\n\n\n\n99999999999999999999\n-5\n4\n300\n",
}


RLOGIN_HANDSHAKES = {
    "complete": "\x00bbs\x00Jane Doe\x00ansi/38400\x00",
    "xtrn": "\x00sbbs\x00Neo\x00xtrn=ONELINER/115200\x00y",
    "no-name": "\x00bbs\x00\x00ansi\x00",
    "no-zero": "bbs\x00Jane\x00ansi\x00",
    "too-long": "\x00" + "c" * 70,
}


def other_boards():
    write_all("board_drop_files_fuzz", OTHER_BOARDS_DROP_FILES)
    # The first byte is where the handshake is cut in two.
    write_all("rlogin_handshake_fuzz", RLOGIN_HANDSHAKES, prefix=b"\x07")


def seat_message(kind, payload):
    return kind.encode() + bytes([len(payload) & 0xFF, len(payload) >> 8]) + payload


def seat_screen(rows, column, row, flags, changed):
    """A screen message: the rows in Changed (0-based) filled with their own number."""
    body = bytes([rows, column, row, flags])
    for r in changed:
        body += bytes([r]) + (bytes([0x30 + r % 10, 0x07]) * 80)
    return seat_message("S", body)


def seat():
    whole25 = seat_screen(25, 1, 1, 0x04, range(25))
    write("seat_protocol_fuzz", "hello-keyboard-whole",
          seat_message("H", b"\x01") + seat_message("K", b"\x01") + whole25)
    write("seat_protocol_fuzz", "whole-then-rows",
          whole25 + seat_screen(25, 10, 3, 0x00, [2, 9]) + seat_message("B", b""))
    write("seat_protocol_fuzz", "whole-50-mono-hidden", seat_screen(50, 80, 50, 0x07, range(50)))
    write("seat_protocol_fuzz", "rows-before-whole", seat_screen(25, 1, 1, 0x00, [3]))
    write("seat_protocol_fuzz", "keys-and-take",
          seat_message("k", b"\x2e\x00\x08") + seat_message("k", b"\x1e\x61\x00") +
          seat_message("t", b""))
    write("seat_protocol_fuzz", "cut-short", whole25[:500])


SHELL_OUTPUT = {
    # The first byte is the size of the pieces the output comes in, less one.
    "prompt-and-ls": b"\x07Type \"EXIT\" to return\r\n/srv/bbs>ls --color\r\n"
                     b"\x1b[0m\x1b[01;34mdoors\x1b[0m  \x1b[01;32mrun.sh\x1b[0m\r\n/srv/bbs>",
    "line-editor": b"\x02/srv>echo hello\x08\x08\x1b[K\x1b[2@lo\x1b[1P\x1b[C\x1b[3D\r\n",
    "full-screen": b"\xff\x1b[?1049h\x1b[22;0;0t\x1b[1;24r\x1b[m\x1b[H\x1b[2J~\r\n~\r\n"
                   b"\x1b[24;1H\x1b[7m\"x.txt\"\x1b[m\x1b[1;1H\x1b[?25l\x1b[?1h\x1b=\x1b[?25h"
                   b"\x1b[r\x1b[?1049l\x1b[23;0;0t",
    "colours-and-charsets": b"\x10\x1b[38;5;196mred\x1b[48;2;0;0;160mblue\x1b(0lqqk\x1b(B"
                            b"\xc3\xa9\xe4\xb8\xad\xe2\x94\x80\x1b]0;title\x07\x1b[6n\x1b[c",
    "scrolling-region": b"\x00\x1b[2;5r\x1b[5;1H\n\n\n\x1bM\x1bM\x1b[2L\x1b[3M\x1b[S\x1b[T"
                        b"\x1b7\x1b[10;10H\x1b8\x1b[3;3Hx\x1b[b\x1b[3b",
}


def shell_screen():
    write_all("shell_screen_fuzz", SHELL_OUTPUT)


if __name__ == "__main__":
    shutil.rmtree(CORPUS, ignore_errors=True)
    door_startup()
    macros()
    ansi()
    colours()
    pipeline()
    modem()
    telnet()
    keys()
    caller_keys()
    settings()
    other_boards()
    seat()
    shell_screen()
    print("seeds written under", CORPUS)
