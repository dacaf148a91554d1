#!/usr/bin/env python3
"""Times brevanta-dol against cp and sync, and against cat, and checks their bytes.

The job of the tool is moving bytes, and putting a DOL on the disk before it
takes its name. So it is measured twice, side by side, on two cores:

- on a disk (ext4, in /tmp): the tool against `cp` of the same DOL followed
  by `sync -f`, which puts it on the disk as the tool does;
- in memory (tmpfs, in /dev/shm), where nothing goes to a disk: the tool
  against `cat` writing the same DOL from ready-made pieces (head segment,
  ROM, filler, middle segment, cartridge record, tail segment).

Each pair runs in turns, each child under /usr/bin/time for its own peak
memory, and every output of the tool must equal cat's byte for byte.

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


def run_cp_and_sync(folder):
    """cp of the tool's DOL, then sync -f: the same bytes, put on the disk."""
    (folder / "cp.dol").unlink(missing_ok=True)
    return timed(["sh", "-c", "cp tool.dol cp.dol && sync -f cp.dol"], folder, "empty", "console")


def check_same(folder):
    if not filecmp.cmp(folder / "tool.dol", folder / "cat.dol", shallow=False):
        sys.exit(f"FAIL: the tool's output differs from cat's in {folder}")


def file_system(folder):
    """The file system's type as mount names it (stat calls ext4 "ext2/ext3")."""
    for command in (["findmnt", "-n", "-o", "FSTYPE", "-T", str(folder)],
                    ["stat", "-f", "-c", "%T", str(folder)]):
        try:
            found = subprocess.run(command, capture_output=True, text=True).stdout.split("\n")[0]
        except FileNotFoundError:
            continue
        if found:
            return found
    return "unknown"


def alternate(runs, first, second):
    """Runs the two in turns, each first every other round; their results and ratios."""
    first_runs, second_runs, ratios = [], [], []
    for round_number in range(runs):
        # Alternate who goes first, so neither always finds the cache warmer.
        if round_number % 2 == 0:
            a, b = first(), second()
        else:
            b, a = second(), first()
        first_runs.append(a)
        second_runs.append(b)
        ratios.append(a[0] / b[0])
    return first_runs, second_runs, statistics.median(ratios)


def milliseconds(runs):
    return statistics.median(s for s, _ in runs) * 1000


def peak(runs):
    return max(m for _, m in runs) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--program", default="build/brevanta-dol", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=11, help="timed runs of each (at least 9)")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs, one run each, bytes checked, no timing")
    parser.add_argument("--disk", type=pathlib.Path, default=pathlib.Path("/tmp"),
                        help="a folder on a disk (default /tmp)")
    parser.add_argument("--memory", type=pathlib.Path, default=pathlib.Path("/dev/shm"),
                        help="a folder in memory, tmpfs (default /dev/shm)")
    parser.add_argument("--cores", default="0,1",
                        help="the cores the runs may use, as users have two (default 0,1; "
                             "'all' for every core)")
    options = parser.parse_args()
    program = options.program.resolve()
    if not program.is_file():
        sys.exit(f"no program at {program}: build it first")
    if not options.quick and options.runs < 9:
        sys.exit("--runs must be at least 9")
    if options.cores != "all":
        # As `taskset -c 0,1` would: every child inherits it.
        os.sched_setaffinity(0, {int(core) for core in options.cores.split(",")})
    places = {"disk": options.disk, "memory": options.memory}
    for place, folder in places.items():
        if not folder.is_dir():
            sys.exit(f"no folder {folder} for the {place}: give one with --{place}")

    scratches = [tempfile.TemporaryDirectory(prefix="brevanta-bench-", dir=folder)
                 for folder in places.values()]
    try:
        roots = {place: pathlib.Path(scratch.name)
                 for place, scratch in zip(places, scratches)}
        kinds = {place: file_system(root) for place, root in roots.items()}
        if not options.quick:
            print(f"cores {sorted(os.sched_getaffinity(0))}; disk: {roots['disk']} "
                  f"({kinds['disk']}); memory: {roots['memory']} ({kinds['memory']}); "
                  f"{options.runs} runs of each, medians")
            print(f"| size | DOL | disk: tool | cp + sync -f | tool/(cp + sync) "
                  f"| memory: tool | cat | tool/cat | tool's peak memory |")
            print("|---|---|---|---|---|---|---|---|---|")
        peaks = {}
        for name, sizes in (QUICK_SIZES if options.quick else SIZES).items():
            folders = {place: root / name for place, root in roots.items()}
            for folder in folders.values():
                pieces = make_inputs(folder, sizes)
                run_tool(program, folder)  # warm-up, and the first byte check
                run_cat(pieces, folder)
                check_same(folder)
            if options.quick:
                print(f"{name}: output identical to cat's, on a disk and in memory")
                continue
            disk, memory = folders["disk"], folders["memory"]
            disk_tool, cp_sync, disk_ratio = alternate(
                options.runs, lambda: run_tool(program, disk), lambda: run_cp_and_sync(disk))
            memory_tool, cat, memory_ratio = alternate(
                options.runs, lambda: run_tool(program, memory), lambda: run_cat(pieces, memory))
            for folder in folders.values():
                check_same(folder)
            peaks[name] = max(peak(disk_tool), peak(memory_tool))
            output_size = (disk / "tool.dol").stat().st_size
            print(f"| {name} | {output_size / MIB:.1f} MiB | {milliseconds(disk_tool):.1f} ms "
                  f"| {milliseconds(cp_sync):.1f} ms | {disk_ratio:.2f} "
                  f"| {milliseconds(memory_tool):.1f} ms | {milliseconds(cat):.1f} ms "
                  f"| {memory_ratio:.2f} | {peaks[name]:.2f} MiB |")
        if "realistic" in peaks and "large" in peaks:
            print(f"tool's memory growth from realistic to large: "
                  f"{peaks['large'] - peaks['realistic']:+.2f} MiB")
    finally:
        for scratch in scratches:
            scratch.cleanup()


if __name__ == "__main__":
    main()
