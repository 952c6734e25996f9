#!/usr/bin/env python3
# Writes the small seed sets of the session and client message fuzz targets
# into fuzz/corpus/<target>/: a few well-formed conversations that reach the
# deeper paths at once (launch and pictures, failures, every message type),
# for the fuzzer to mutate. Run from anywhere; the files are kept in git.
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def msg(kind, payload=b""):
    return struct.pack("<IB", len(payload), kind) + payload


def hello(w=640, h=480, fps=30, name=b"seed", size=80):
    body = b"UB15" + bytes([1, 0]) + struct.pack("<HHBIB", w, h, fps, 22050, 2)
    body += name.ljust(32, b"\0")
    return msg(0x40, body.ljust(size, b"\0"))


def u16(v):
    return struct.pack("<H", v)


def i16(v):
    return struct.pack("<h", v)


def launch(app):
    return msg(0x48, u16(app))


SESSION = {
    # byte 0: bit 0 a valid hello first, bits 1-2 its stream size, bit 3 a second picture
    "launch_and_input": bytes([0x01]) + launch(1) + msg(0x44, u16(80) + u16(60)) + msg(0x45, bytes([1, 1]))
    + msg(0x41, bytes([0x41]) + u16(30) + bytes([1])) + msg(0x42, u16(0xE5)),
    "two_pictures_then_menu": bytes([0x0B]) + launch(4) + msg(0x43, i16(-5) + i16(7)) + msg(0x4A) + launch(5),
    "launch_failures": bytes([0x05]) + launch(2) + launch(3) + launch(9) + launch(1)
    + msg(0x4D, "hej på dig".encode()) + msg(0x49, b"\x01https://example.invalid/")
    + msg(0x47, i16(100) * 6 + struct.pack("<I", 5) + u16(0xFFFF)) + msg(0x46, i16(-120)),
    "own_hello_letterbox": bytes([0x00]) + hello(1920, 1200, 60) + launch(5) + msg(0x4C, struct.pack("<I", 1)),
    "short_hello_ping": bytes([0x06]) + hello(160, 120, 5, b"", 48)[0:53] + msg(0x4B, struct.pack("<I", 7)) + launch(1),
}


def config(w=640, h=480):
    body = bytes([1, 0]) + u16(w) + u16(h) + bytes([30]) + struct.pack("<I", 22050) + bytes([2, 16])
    return msg(1, (body + b"Seed").ljust(45, b"\0"))


def applist(entries):
    body = u16(len(entries))
    for app_id, kind, name in entries:
        body += u16(app_id) + bytes([kind, len(name)]) + name
    return msg(2, body)


def frame_header(frame_id, w, h, full, raw_len):
    return struct.pack("<IHHBI", frame_id, w, h, full, raw_len) + b"\0" * 4


def tiles(w, h):
    # Every tile kind in turn, then skips for the rest of the picture.
    out = b""
    kinds = [(1, 2), (2, 12), (3, 24), (4, 128), (5, 32), (0, 0)]
    for i in range((w // 8) * (h // 8)):
        kind, n = kinds[i % len(kinds)]
        out += bytes([kind]) + bytes((i * 7 + j) & 0xFF for j in range(n))
    return out


def frame(frame_id, w, h, full):
    raw = tiles(w, h)
    return msg(3, frame_header(frame_id, w, h, full, len(raw)) + zlib.compress(raw, 1))


def record(kind, payload):
    return bytes([kind]) + u16(len(payload)) + payload


CLIENT = {
    # byte 0: 0 the raw stream from the host, 1 records with frames compressed by the harness
    "home_screen": bytes([0]) + config() + applist([(1, 0, b"Testbild"), (2, 1, "Månsken".encode())])
    + msg(5, bytes([0, 1, 0])) + msg(6, bytes([0]) + b"Startar ...") + msg(7, struct.pack("<I", 9)),
    "stream_and_sound": bytes([0]) + config(64, 16) + msg(5, bytes([1, 1, 0])) + frame(1, 64, 16, 1)
    + msg(4, bytes(range(64))) + frame(2, 64, 16, 0) + msg(6, bytes([2]) + b"Fel nyckel."),
    "records": bytes([1]) + record(1, config(32, 8)[5:]) + record(5, bytes([1, 0, 2]))
    + record(3, frame_header(1, 32, 8, 1, 0)[:9] + struct.pack("<I", len(tiles(32, 8))) + b"\0" * 4 + tiles(32, 8)),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("fuzz_session", SESSION)
write("fuzz_client_messages", CLIENT)
