#!/usr/bin/env python3
"""Times brevanta-dol against cat of the same pieces, and checks their bytes.

The job of the tool is moving bytes, so its yardstick is `cat` writing the
same output DOL from ready-made pieces: head segment, ROM, filler, middle
segment, cartridge record and tail segment. The two run in turns, each child
under /usr/bin/time for its own peak memory, and every output of the tool
must equal cat's byte for byte.

    python3 bench/bench.py                # realistic and large sizes, timed
    python3 bench/bench.py --quick        # small sizes, bytes checked only (CI)
"""
import argparse
import filecmp
import os
import pathlib
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

AREA_SIZE = 4 * 1024 * 1024
KIB = 1024
MIB = 1024 * 1024
TIME = "/usr/bin/time"

# name: (ROM, head segment, middle segment, tail segment), in bytes
SIZES = {
    "realistic": (4 * MIB, 256 * KIB, 2 * MIB, 64 * KIB),
    "large": (4 * MIB, 128 * MIB, 128 * MIB, 1 * MIB),
}
QUICK_SIZES = {
    "small": (100 * KIB + 7, 10 * KIB, 30 * KIB + 1, 5 * KIB),
    "one-byte-rom": (1, 3, 1, 1),  # the area almost all filler; an empty ROM is refused
    "over-4-mib": (AREA_SIZE + 13, 200 * KIB, 100 * KIB, 1),
}


def pseudo_random(size, seed):
    return random.Random(seed).randbytes(size)


def cartridge_record(rom):
    rom = rom[:AREA_SIZE]
    check = bytearray()
    for lane in range(12):
        value = 0
        for byte in rom[lane::12]:
            value ^= byte
        check.append(value ^ 0xFF)
    return struct.pack(">I", len(rom)) + bytes(check)


def make_inputs(folder, sizes):
    """Writes the data file and ROM for the tool and the pieces for cat."""
    folder.mkdir(parents=True, exist_ok=True)
    rom_size, head_size, middle_size, tail_size = sizes
    rom = pseudo_random(rom_size, 1)
    head = pseudo_random(head_size, 2)
    middle = pseudo_random(middle_size, 3)
    tail = pseudo_random(tail_size, 4)
    header = struct.pack(">iii4B", head_size, middle_size, tail_size, 1, 5, 0, 3)
    (folder / "rom.bin").write_bytes(rom)
    pieces = {
        "head": head,
        "rom-area": rom[:AREA_SIZE],
        "filler": b"\xff" * max(0, AREA_SIZE - rom_size),
        "middle": middle,
        "record": cartridge_record(rom),
        "tail": tail,
    }
    for name, content in pieces.items():
        (folder / name).write_bytes(content)
    (folder / "brevanta.bin").write_bytes(header + head + middle + tail)
    (folder / "name").write_bytes(b"tool.dol\n")
    (folder / "empty").write_bytes(b"")
    return list(pieces)


def timed(command, folder, stdin_name, stdout_name):
    """Runs one child under /usr/bin/time; gives wall seconds and peak memory in KiB."""
    memory_file = folder / "peak"
    with open(folder / stdin_name, "rb") as stdin, open(folder / stdout_name, "wb") as stdout:
        start = time.perf_counter()
        result = subprocess.run([TIME, "-f", "%M", "-o", str(memory_file)] + command,
                                cwd=folder, stdin=stdin, stdout=stdout)
        seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed with status {result.returncode} in {folder}")
    return seconds, int(memory_file.read_text().split()[-1])


def run_tool(program, folder):
    (folder / "tool.dol").unlink(missing_ok=True)
    return timed([str(program), "rom.bin"], folder, "name", "console")


def run_cat(pieces, folder):
    (folder / "cat.dol").unlink(missing_ok=True)
    return timed(["cat"] + pieces, folder, "empty", "cat.dol")


def check_same(folder):
    if not filecmp.cmp(folder / "tool.dol", folder / "cat.dol", shallow=False):
        sys.exit(f"FAIL: the tool's output differs from cat's in {folder}")


def summary(label, runs):
    seconds = [s for s, _ in runs]
    return (f"  {label:5} median {statistics.median(seconds) * 1000:8.2f} ms"
            f"  (min {min(seconds) * 1000:.2f}, max {max(seconds) * 1000:.2f})"
            f"  peak memory {max(m for _, m in runs) / 1024:.2f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="build/brevanta-dol", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=11, help="timed runs of each (at least 9)")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs, one run each, bytes checked, no timing")
    parser.add_argument("--folder", type=pathlib.Path,
                        help="where the inputs are made (default: a temporary folder)")
    options = parser.parse_args()
    program = options.program.resolve()
    if not program.is_file():
        sys.exit(f"no program at {program}: build it first")
    if not options.quick and options.runs < 9:
        sys.exit("--runs must be at least 9")

    with tempfile.TemporaryDirectory(prefix="brevanta-bench-") as scratch:
        root = options.folder or pathlib.Path(scratch)
        peaks = {}
        for name, sizes in (QUICK_SIZES if options.quick else SIZES).items():
            folder = root / name
            pieces = make_inputs(folder, sizes)
            run_tool(program, folder)  # warm-up, and the first byte check
            run_cat(pieces, folder)
            check_same(folder)
            if options.quick:
                print(f"{name}: output identical to cat's")
                continue

            tool_runs, cat_runs, ratios = [], [], []
            for round_number in range(options.runs):
                # Alternate who goes first, so neither always finds the cache warmer.
                if round_number % 2 == 0:
                    tool, cat = run_tool(program, folder), run_cat(pieces, folder)
                else:
                    cat, tool = run_cat(pieces, folder), run_tool(program, folder)
                tool_runs.append(tool)
                cat_runs.append(cat)
                ratios.append(tool[0] / cat[0])
            check_same(folder)
            peaks[name] = max(m for _, m in tool_runs)
            output_size = (folder / "tool.dol").stat().st_size
            print(f"{name}: output DOL {output_size / MIB:.1f} MiB, {options.runs} runs each")
            print(summary("tool", tool_runs))
            print(summary("cat", cat_runs))
            print(f"  median of the per-run ratios tool/cat: {statistics.median(ratios):.3f}")
        if "realistic" in peaks and "large" in peaks:
            growth = (peaks["large"] - peaks["realistic"]) / 1024
            print(f"tool's memory growth from realistic to large: {growth:+.2f} MiB")


if __name__ == "__main__":
    main()
