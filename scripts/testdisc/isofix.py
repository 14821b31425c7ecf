#!/usr/bin/env python3
"""Makes a DVD-Video image from the image maker reproducible.

The image maker stamps the volume with the current time (ISO 9660 volume
descriptor, UDF volume, integrity and file set descriptors, and a UDF volume set
identifier made from the time), and for the DVD-Video layout fills the padding
between VIDEO_TS.IFO and the next file with whatever its buffers held. This sets
every such time to 2000-01-01 00:00:00 UTC, gives the volume set a fixed
identifier, clears the padding sectors and recomputes the UDF descriptor tags.

Usage: isofix.py IMAGE
"""

import sys

SECTOR = 2048
ISO_DATE = b"2000010100000000\x00"  # ECMA-119, 8.4.26.1: 16 digits and a zone
UDF_TIME = bytes([0x00, 0x10, 0xD0, 0x07, 1, 1, 0, 0, 0, 0, 0, 0])  # ECMA-167 1/7.3, UTC
VOLUME_SET_ID = b"0000000000000000"
# Tag identifier -> offsets of timestamps (ECMA-167 3/10.1, 3/10.10, 4/14.1).
UDF_TIMES = {1: (376,), 9: (16,), 256: (16,)}


def records(image, lba, length):
    """Directory records (name, extent, length, is_dir) of a directory (ECMA-119, 9.1)."""
    at, end = lba * SECTOR, lba * SECTOR + length
    while at < end:
        size = image[at]
        if size == 0:  # records never cross a sector; the rest of this one is empty
            at = (at // SECTOR + 1) * SECTOR
            continue
        extent = int.from_bytes(image[at + 2:at + 6], "little")
        data_len = int.from_bytes(image[at + 10:at + 14], "little")
        name = image[at + 33:at + 33 + image[at + 32]].decode("ascii", "replace")
        yield name, extent, data_len, bool(image[at + 25] & 2)
        at += size


def clear_padding(image):
    """Clears the sectors that lie between two files of VIDEO_TS and belong to none."""
    root = 16 * SECTOR + 156
    root_lba = int.from_bytes(image[root + 2:root + 6], "little")
    root_len = int.from_bytes(image[root + 10:root + 14], "little")
    folder = next((r for r in records(image, root_lba, root_len)
                   if r[3] and r[0].upper() == "VIDEO_TS"), None)
    if folder is None:
        raise ValueError("no VIDEO_TS folder in the image")
    files = sorted((lba, lba + -(-size // SECTOR))
                   for _, lba, size, is_dir in records(image, folder[1], folder[2])
                   if not is_dir and size)
    cleared = 0
    for (_, end), (start, _) in zip(files, files[1:]):
        image[end * SECTOR:start * SECTOR] = bytes((start - end) * SECTOR)
        cleared += max(0, start - end)
    return cleared, files[0][0]


def crc_itu(data):
    """CRC of ECMA-167 1/7.2.6: x^16 + x^12 + x^5 + 1, initial value 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def valid_tag(d):
    return sum(d[0:4]) + sum(d[5:16]) & 0xFF == d[4] and int.from_bytes(d[0:2], "little") != 0


def retag(image, at):
    d = image[at:at + SECTOR]
    length = int.from_bytes(d[10:12], "little")
    image[at + 8:at + 10] = crc_itu(image[at + 16:at + 16 + length]).to_bytes(2, "little")
    image[at + 4] = (sum(image[at:at + 4]) + sum(image[at + 5:at + 16])) & 0xFF


def fix(image):
    pvd = 16 * SECTOR
    if image[pvd:pvd + 6] != b"\x01CD001":
        raise ValueError("no ISO 9660 primary volume descriptor")
    for field in (813, 830, 864):  # creation, modification, effective
        image[pvd + field:pvd + field + 17] = ISO_DATE
    cleared, first_file = clear_padding(image)
    stamped = 0
    for s in range(17, first_file):
        at = s * SECTOR
        if not valid_tag(image[at:at + 16]):
            continue
        tag = int.from_bytes(image[at:at + 2], "little")
        if tag not in UDF_TIMES:
            continue
        for off in UDF_TIMES[tag]:
            image[at + off:at + off + 12] = UDF_TIME
        if tag == 1:  # volume set identifier, dstring: the first 16 characters are the time
            vsi = at + 72
            if image[vsi] == 8 and image[vsi + 127] >= 17:
                image[vsi + 1:vsi + 17] = VOLUME_SET_ID
        retag(image, at)
        stamped += 1
    return cleared, stamped


def main(argv):
    if len(argv) != 2:
        print("usage: isofix.py IMAGE", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = bytearray(f.read())
    try:
        cleared, stamped = fix(image)
    except (ValueError, IndexError, StopIteration) as e:
        print(f"isofix: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[1], "r+b") as f:
        f.write(image)
    print(f"isofix: {cleared} padding sectors cleared, {stamped} UDF descriptors restamped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
