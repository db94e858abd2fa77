"""Item JSON written by the vorn-secs test tool is read by Python's json module: random SECS-II
bodies built here go through "vorn-secs json", the parsed JSON must hold every item with its kind
and value (texts with invalid bytes as U+FFFD, floats at their own precision, U8 exactly), and
"vorn-secs json --read" of that text must give the body back. "vorn-secs sml" of the body and of
the JSON must agree."""

import json
import math
import os
import random
import struct
import subprocess
import sys

BIN = os.environ.get("VORN_BIN_DIR", "")
TOOL = os.path.join(BIN, "vorn-secs") if BIN else "vorn-secs"

CODES = {"L": 0o00, "B": 0o10, "BOOLEAN": 0o11, "A": 0o20, "I8": 0o30, "I1": 0o31, "I2": 0o32,
         "I4": 0o34, "F8": 0o40, "F4": 0o44, "U8": 0o50, "U1": 0o51, "U2": 0o52, "U4": 0o54}
INTS = {"U1": (">B", 0, 2**8 - 1), "U2": (">H", 0, 2**16 - 1), "U4": (">I", 0, 2**32 - 1),
        "U8": (">Q", 0, 2**53), "I1": (">b", -2**7, 2**7 - 1), "I2": (">h", -2**15, 2**15 - 1),
        "I4": (">i", -2**31, 2**31 - 1), "I8": (">q", -2**53, 2**53)}


def header(kind, length):
    n = 1 if length <= 0xFF else 2 if length <= 0xFFFF else 3
    return bytes([CODES[kind] << 2 | n]) + length.to_bytes(n, "big")


def random_text(rng):
    """Printable and non-ASCII characters, controls, and lone invalid bytes (each its own U+FFFD)."""
    out = b""
    for _ in range(rng.randrange(0, 12)):
        c = rng.choice(["ascii", "ascii", "wide", "control", "bad", "html"])
        if c == "ascii":
            out += bytes([rng.randrange(0x20, 0x7F)])
        elif c == "wide":
            out += rng.choice(["é", "€", "\u2028", "\U0001F600", "ｱ"]).encode()
        elif c == "control":
            out += bytes([rng.choice([0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x7F])])
        elif c == "bad":
            out += bytes([rng.choice([0xFF, 0xFE, 0xC0])])
        else:
            out += rng.choice([b"<", b">", b"&", b'"', b"\\"])
    return out


def random_item(rng, depth=0):
    """(body, expected JSON value, body expected back from the JSON)."""
    kind = rng.choice(["L"] * (3 if depth < 3 else 0) + ["A", "B", "BOOLEAN", "F4", "F8"] + list(INTS))
    if kind == "L":
        children = [random_item(rng, depth + 1) for _ in range(rng.randrange(0, 5))]
        body = header("L", len(children)) + b"".join(c[0] for c in children)
        back = header("L", len(children)) + b"".join(c[2] for c in children)
        return body, {"Type": "L", "Value": [c[1] for c in children] or None}, back
    if kind == "A":
        raw = random_text(rng)
        text = raw.decode("utf-8", errors="replace")
        fixed = text.encode()
        return header("A", len(raw)) + raw, {"Type": "A", "Value": text}, header("A", len(fixed)) + fixed
    if kind == "B":
        raw = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 6)))
        body = header("B", len(raw)) + raw
        return body, {"Type": "B", "Value": " ".join("0x%02X" % b for b in raw)}, body
    if kind == "BOOLEAN":
        v = rng.random() < 0.5
        body = header("BOOLEAN", 1) + bytes([1 if v else 0])
        return body, {"Type": "BOOLEAN", "Value": v}, body
    if kind == "F4":
        v = struct.unpack(">f", struct.pack(">f", rng.choice([0.1, -2.25, 1e-7, 3.4e38, 0.0, 1e21])
                                            * rng.uniform(0.5, 1.0)))[0]
        body = header("F4", 4) + struct.pack(">f", v)
        return body, {"Type": "F4", "Value": v}, body
    if kind == "F8":
        v = rng.choice([rng.uniform(-1e6, 1e6), rng.uniform(-1, 1) * 1e300, 1e-7, 1e21, 5e-324, -0.0])
        body = header("F8", 8) + struct.pack(">d", v)
        return body, {"Type": "F8", "Value": v}, body
    fmt, lo, hi = INTS[kind]
    v = rng.choice([lo, hi, 0, rng.randint(lo, hi)])
    body = header(kind, struct.calcsize(fmt)) + struct.pack(fmt, v)
    return body, {"Type": kind, "Value": v}, body


def run(*args):
    return subprocess.run([TOOL, *args], check=True, capture_output=True, text=True).stdout.rstrip("\n")


def same(got, want):
    """Equality of parsed JSON, floats by value (F4 at 32-bit precision). Python reads -0 as the
    integer 0, so the sign of zero is checked by the round trip only."""
    if isinstance(want, dict):
        if list(got) != ["Type", "Value"]:
            return False
        if want["Type"] == "F4":
            return struct.unpack(">f", struct.pack(">f", got["Value"]))[0] == want["Value"]
        if want["Type"] == "F8":
            return float(got["Value"]) == want["Value"]
        return got["Type"] == want["Type"] and same(got["Value"], want["Value"])
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(map(same, got, want))
    return type(got) is type(want) and got == want


def main():
    rng = random.Random(int(os.environ.get("SEED", "20240611")))
    failures = 0
    for i in range(150):
        body, want, back = random_item(rng)
        text = run("json", body.hex())
        got = json.loads(text)
        if not same(got, want):
            print("case %d: body %s\n  written %s\n  expected %s" % (i, body.hex(), text, want))
            failures += 1
            continue
        if any(c in text for c in "<>&\u2028") or any(ord(c) < 0x20 for c in text):
            print("case %d: unescaped character in %s" % (i, text))
            failures += 1
        again = bytes.fromhex(run("json", "--read", text).replace(" ", ""))
        if again != back:
            print("case %d: read back %s, expected %s" % (i, again.hex(), back.hex()))
            failures += 1
        if run("sml", "--compact", back.hex()) != run("sml", "--json", "--compact", text):
            print("case %d: SML of the body and of the JSON differ" % i)
            failures += 1

    # Values beyond 2^53 are written exactly.
    u8max = header("U8", 8) + b"\xff" * 8
    assert json.loads(run("json", u8max.hex())) == {"Type": "U8", "Value": 2**64 - 1}
    i8min = header("I8", 8) + b"\x80" + b"\x00" * 7
    assert json.loads(run("json", i8min.hex())) == {"Type": "I8", "Value": -2**63}
    # A float without a JSON form is the writer's error.
    nan = subprocess.run([TOOL, "json", (header("F8", 8) + struct.pack(">d", math.inf)).hex()],
                         capture_output=True, text=True)
    assert nan.returncode == 1 and nan.stderr.strip() == "json: unsupported value: +Inf", nan
    # Python writes JSON without the HTML escapes; it reads the same.
    assert run("json", "--read", json.dumps({"Type": "A", "Value": "<&>\u00e9"})) == "41 05 3C 26 3E C3 A9"
    assert run("fromstring", "+200") == "<I2 200>"
    assert run("fromstring", " 5") == '<A "5">'
    bad = subprocess.run([TOOL, "json", "--read", "{oops"], capture_output=True, text=True)
    assert bad.returncode == 1 and bad.stderr.startswith("failed to parse JSON: "), bad

    if failures:
        print("%d failures" % failures)
        return 1
    print("item JSON through python3: 150 random bodies agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
