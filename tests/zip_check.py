"""Reads zips back as a strict reader would, and lists their entries.

For each entry, its local header must agree with its central directory
entry: the name, the flags, the method, the CRC-32 and both sizes (where
the local header has the 64-bit field, its 32-bit sizes are both full and
the field holds both sizes, as the zip format asks). Then Python's zipfile
reads the entry's data, which checks its size and its CRC-32.

    python3 tests/zip_check.py [--headers] ZIP...

(--headers: the headers alone, no entry's data read.)

prints, as JSON, one list for each zip of {"name", "size", "crc"}, or
names the first fault on stderr and exits with 1.
"""
import json
import struct
import sys
import zipfile

FULL32 = 0xFFFFFFFF
ZIP64_TAG = 0x0001
DATA_DESCRIPTOR_FLAG = 0x8


def fields(extra):
    """The fields of an extra field, as {tag: data}."""
    found, at = {}, 0
    while at + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, at)
        found[tag] = extra[at + 4:at + 4 + length]
        at += 4 + length
    return found


def check_local_header(zip_file, info):
    zip_file.fp.seek(info.header_offset)
    header = zip_file.fp.read(30)
    (signature, _, flags, method, _, _, crc, compressed, size, name_size,
     extra_size) = struct.unpack("<IHHHHHIIIHH", header)
    if signature != 0x04034B50:
        raise ValueError("no local header where the directory says")
    name = zip_file.fp.read(name_size)
    extra = zip_file.fp.read(extra_size)
    central_name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    if name != central_name:
        raise ValueError(f"its local name is {name!r}")
    if flags != info.flag_bits or method != info.compress_type:
        raise ValueError(f"its local flags or method differ ({flags:#x}, {method})")
    if flags & DATA_DESCRIPTOR_FLAG:
        return  # the local header's values are in the data descriptor
    zip64 = fields(extra).get(ZIP64_TAG)
    if zip64 is not None:
        if len(zip64) < 16:
            raise ValueError("its local 64-bit field lacks a size: it must hold both")
        if (size, compressed) != (FULL32, FULL32):
            raise ValueError("its local 64-bit field stands beside sizes that are not both full")
        size, compressed = struct.unpack_from("<QQ", zip64)
    if crc != info.CRC:
        raise ValueError(f"its local CRC-32 {crc:08x} is not its directory's {info.CRC:08x}")
    if (size, compressed) != (info.file_size, info.compress_size):
        raise ValueError(f"its local sizes {size}, {compressed} are not its directory's "
                         f"{info.file_size}, {info.compress_size}")


def entries(path, read_data=True):
    listed = []
    with zipfile.ZipFile(path) as zip_file:
        for info in zip_file.infolist():
            try:
                check_local_header(zip_file, info)
                if read_data:
                    with zip_file.open(info) as entry:
                        while entry.read(1 << 24):
                            pass
            except (ValueError, zipfile.BadZipFile, EOFError) as error:
                raise SystemExit(f"{path}: {info.filename}: {error}")
            listed.append({"name": info.filename, "size": info.file_size, "crc": info.CRC})
    return listed


if __name__ == "__main__":
    headers_only = sys.argv[1:2] == ["--headers"]
    paths = sys.argv[2:] if headers_only else sys.argv[1:]
    print(json.dumps([entries(path, not headers_only) for path in paths]))
