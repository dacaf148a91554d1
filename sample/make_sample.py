#!/usr/bin/env python3
"""Writes the sample data file and ROM beside this script.

Both are made up here, byte by byte: the data file holds three short text
segments standing in for the emulator's image, version 1.5 of the emulator
and 0.3 of its GameCube port; the ROM is a cartridge header, as a
Genesis/Megadrive cartridge carries one at 0x100 (with the checksum of what
follows it), and a few hundred patterned bytes.
"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

head = b"SAMPLE HEAD SEGMENT: stands where the emulator's DOL header and code begin.\n"
middle = b"SAMPLE MIDDLE SEGMENT: stands between the cartridge area and the record.\n"
tail = b"SAMPLE TAIL SEGMENT: the last bytes of the image.\n"
header = struct.pack(">iii4B", len(head), len(middle), len(tail), 1, 5, 0, 3)
(here / "brevanta.bin").write_bytes(header + head + middle + tail)


def field(text, size):
    return text.encode("ascii").ljust(size, b" ")


body = bytes((i * 37 + 11) % 256 for i in range(512))
checksum = sum(struct.unpack(f">{len(body) // 2}H", body)) & 0xFFFF
cartridge_header = b"".join([
    field("SEGA MEGA DRIVE", 16), field("(C)SAMPLE 2026", 16),
    field("BREVANTA SAMPLE", 48), field("BREVANTA SAMPLE", 48),
    field("GM 00000000-00", 14), struct.pack(">H", checksum),
    field("J", 16), struct.pack(">II", 0, 0x3FF), struct.pack(">II", 0xFF0000, 0xFFFFFF),
    field("", 12), field("", 12), field("", 40), field("JUE", 16),
])
rom = bytes(0x100) + cartridge_header + body
assert len(rom) == 0x200 + len(body)
(here / "sample-rom.bin").write_bytes(rom)
