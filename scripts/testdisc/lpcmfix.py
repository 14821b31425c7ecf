#!/usr/bin/env python3
"""Rewrites the DVD LPCM private headers of a program stream in place.

The DVD muxer of the encoder writes a constant frame count and first-access-unit
pointer into every LPCM packet, as if each packet began with a new audio frame.
Both fields must describe the 1/600 s LPCM frames that begin in the packet, and
the pointer must lead to the frame that the packet's PTS stamps. Authoring tools
otherwise warn on every packet and some readers drop audio.

Private stream 1 payload of a DVD LPCM packet:
  substream id (0xA0-0xA7), number of frame headers, first access unit
  pointer (16 bits, counted from its own last byte), then 3 bytes of audio
  attributes: emphasis/mute/frame number, quantisation/frequency/channels,
  dynamic range.

Usage: lpcmfix.py FILE   (prints one summary line per LPCM stream)
"""

import sys

from mpegps import PRIVATE_1, walk, write_pts

RATES = {0: 48000, 1: 96000}
BITS = {0: 16, 1: 20, 2: 24}
PTS_HZ = 90000


class Track:
    def __init__(self, sub, attrs, first_pts):
        rate = RATES.get((attrs >> 4) & 3)
        bits = BITS.get((attrs >> 6) & 3)
        if rate is None or bits is None:
            raise ValueError(f"LPCM stream 0x{sub:02x}: unsupported attributes 0x{attrs:02x}")
        channels = (attrs & 7) + 1
        self.bytes_per_s = rate * channels * bits // 8
        if self.bytes_per_s % 600:
            raise ValueError(f"LPCM stream 0x{sub:02x}: frame size is not whole bytes")
        self.frame = self.bytes_per_s // 600
        self.first_pts = first_pts
        self.pos = 0  # audio bytes seen before the current packet
        self.packets = self.pts_moved = 0

    def pts_of(self, byte):
        num = byte * PTS_HZ
        if num % self.bytes_per_s:
            raise ValueError("frame start falls between two PTS ticks")
        return self.first_pts + num // self.bytes_per_s


def fix(buf: bytearray) -> dict:
    tracks = {}
    for pes in walk(buf):
        if pes.stream_id != PRIVATE_1 or pes.end - pes.payload < 7:
            continue
        at = pes.payload
        sub = buf[at]
        if not 0xA0 <= sub <= 0xA7:
            continue
        audio = at + 7
        length = pes.end - audio
        t = tracks.get(sub)
        if t is None:
            if pes.pts is None:
                raise ValueError(f"LPCM stream 0x{sub:02x} starts without a PTS")
            t = tracks[sub] = Track(sub, buf[at + 5], pes.pts)
        # First frame that begins in this packet; frames are laid out from the
        # first byte of the stream, which the first PTS stamps.
        first = -(-t.pos // t.frame) * t.frame
        count = 0 if first >= t.pos + length else (t.pos + length - 1 - first) // t.frame + 1
        if count:
            buf[at + 1] = min(count, 255)
            # Pointer 1 addresses the byte after the pointer; the 3 attribute
            # bytes come first, so a frame at the first audio byte is 4.
            pointer = 4 + first - t.pos
            buf[at + 2:at + 4] = pointer.to_bytes(2, "big")
            if pes.pts is not None:
                want = t.pts_of(first)
                if want != pes.pts:
                    write_pts(buf, pes.pts_offset, want)
                    t.pts_moved += 1
        else:
            buf[at + 1] = 0
            buf[at + 2:at + 4] = b"\x00\x00"
        t.pos += length
        t.packets += 1
    return tracks


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        buf = bytearray(f.read())
    try:
        tracks = fix(buf)
    except ValueError as e:
        print(f"lpcmfix: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[1], "r+b") as f:
        f.write(buf)
    for sub, t in sorted(tracks.items()):
        print(f"lpcmfix: stream 0x{sub:02x}: {t.packets} packets, {t.pts_moved} PTS moved to a frame start")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
