"""Minimal MPEG-2 program-stream walker used by the test-disc tools.

Walks pack headers and PES packets (ISO/IEC 13818-1, 2.5.3 and 2.4.3.6) in a
byte buffer and yields one record per PES packet; no payload is copied.
"""

from dataclasses import dataclass
from typing import Iterator, Optional

PACK_START = 0xBA
PROGRAM_END = 0xB9
PRIVATE_1 = 0xBD
# Streams whose PES packets carry no optional header (ISO/IEC 13818-1, table 2-18).
NO_OPTIONAL_HEADER = (0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF)


@dataclass
class Pes:
    offset: int  # offset of the 00 00 01 start code
    stream_id: int
    pts: Optional[int]
    pts_offset: Optional[int]  # offset of the 5 PTS bytes
    payload: int  # offset of the first payload byte
    end: int  # offset just past the packet


def read_pts(b: bytes, at: int) -> int:
    return (((b[at] >> 1) & 7) << 30 | b[at + 1] << 22 | (b[at + 2] >> 1) << 15
            | b[at + 3] << 7 | b[at + 4] >> 1)


def write_pts(b: bytearray, at: int, pts: int) -> None:
    """Writes a 33-bit time stamp keeping the 4-bit prefix of the first byte."""
    b[at] = (b[at] & 0xF0) | ((pts >> 29) & 0x0E) | 1
    b[at + 1] = (pts >> 22) & 0xFF
    b[at + 2] = ((pts >> 14) & 0xFE) | 1
    b[at + 3] = (pts >> 7) & 0xFF
    b[at + 4] = ((pts << 1) & 0xFE) | 1


def walk(b: bytes) -> Iterator[Pes]:
    pos, n = 0, len(b)
    while pos + 6 <= n:
        if b[pos] != 0 or b[pos + 1] != 0 or b[pos + 2] != 1:
            raise ValueError(f"no start code at offset {pos}")
        sid = b[pos + 3]
        if sid == PACK_START:
            if b[pos + 4] & 0xC0 != 0x40:
                raise ValueError(f"MPEG-1 pack header at offset {pos}")
            pos += 14 + (b[pos + 13] & 7)
            continue
        if sid == PROGRAM_END:
            pos += 4
            continue
        length = int.from_bytes(b[pos + 4:pos + 6], "big")
        end = pos + 6 + length
        if end > n:
            raise ValueError(f"PES packet at offset {pos} runs past the end")
        pts = pts_at = None
        payload = pos + 6
        if sid >= 0xBD and sid not in NO_OPTIONAL_HEADER:
            flags, header_len = b[pos + 7], b[pos + 8]
            payload = pos + 9 + header_len
            if flags & 0x80:
                pts_at = pos + 9
                pts = read_pts(b, pts_at)
        yield Pes(pos, sid, pts, pts_at, payload, end)
        pos = end
