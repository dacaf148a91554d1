#!/usr/bin/env python3
"""Writes the sample data file and ROM beside this script.

Both are made up here, byte by byte: the data file holds three short text
segments standing in for the emulator's image, version 1.5 of the emulator
and 0.3 of its GameCube port; the ROM is a few hundred patterned bytes.
"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

head = b"SAMPLE HEAD SEGMENT: stands where the emulator's DOL header and code begin.\n"
middle = b"SAMPLE MIDDLE SEGMENT: stands between the cartridge area and the record.\n"
tail = b"SAMPLE TAIL SEGMENT: the last bytes of the image.\n"
header = struct.pack(">iii4B", len(head), len(middle), len(tail), 1, 5, 0, 3)
(here / "brevanta.bin").write_bytes(header + head + middle + tail)

rom = bytes((i * 37 + 11) % 256 for i in range(512))
(here / "sample-rom.bin").write_bytes(rom)
