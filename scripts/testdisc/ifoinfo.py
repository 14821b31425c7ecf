#!/usr/bin/env python3
"""Reads the titles of an authored VIDEO_TS folder from its IFO files.

Prints JSON: for every title its title set, program chain, length, chapters
(length and size in sectors) and the audio and subpicture streams with the
stream ids their packets carry, taken from the program chain's stream control
tables and the title set's stream attributes (the DVD-Video IFO layout).

Usage: ifoinfo.py VIDEO_TS_FOLDER
"""

import json
import os
import sys

SECTOR = 2048
AUDIO_FORMATS = {0: "ac3", 2: "mpeg1", 3: "mpeg2", 4: "lpcm", 6: "dts"}
# Base stream id of each audio coding: PES id for MPEG audio, private stream 1
# substream id for the others; the control table's stream number is added.
AUDIO_BASE = {0: 0x80, 2: 0xC0, 3: 0xC0, 4: 0xA0, 6: 0x88}


def u8(b, at):
    return b[at]


def u16(b, at):
    return int.from_bytes(b[at:at + 2], "big")


def u32(b, at):
    return int.from_bytes(b[at:at + 4], "big")


def bcd(v):
    return (v >> 4) * 10 + (v & 15)


def playback_ms(b, at):
    """dvd_time_t: hours, minutes, seconds in BCD, then 2 bits of frame rate and 6 bits of BCD frames."""
    fps = {1: 25.0, 3: 30000 / 1001}.get(b[at + 3] >> 6)
    frames = bcd(b[at + 3] & 0x3F)
    ms = (bcd(b[at]) * 3600 + bcd(b[at + 1]) * 60 + bcd(b[at + 2])) * 1000.0
    if fps:
        ms += frames * 1000.0 / fps
    return round(ms, 3)


def lang(b, at):
    code = b[at:at + 2]
    return code.decode("ascii") if code != b"\0\0" else ""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def titles(video_ts):
    vmg = read(os.path.join(video_ts, "VIDEO_TS.IFO"))
    if vmg[:12] != b"DVDVIDEO-VMG":
        raise ValueError("VIDEO_TS.IFO is not a video manager")
    tt = u32(vmg, 0xC4) * SECTOR
    out = []
    vts_cache = {}
    for i in range(u16(vmg, tt)):
        e = tt + 8 + 12 * i
        vtsn, ttn = u8(vmg, e + 6), u8(vmg, e + 7)
        if vtsn not in vts_cache:
            vts_cache[vtsn] = read(os.path.join(video_ts, f"VTS_{vtsn:02d}_0.IFO"))
        out.append(title(vts_cache[vtsn], i + 1, vtsn, ttn, u16(vmg, e + 2)))
    return out


def title(vts, number, vtsn, ttn, chapter_count):
    if vts[:12] != b"DVDVIDEO-VTS":
        raise ValueError(f"VTS_{vtsn:02d}_0.IFO is not a title set")
    ptt = u32(vts, 0xC8) * SECTOR
    pgcit = u32(vts, 0xCC) * SECTOR
    table = ptt + u32(vts, ptt + 8 + 4 * (ttn - 1))
    parts = [(u16(vts, table + 4 * c), u16(vts, table + 4 * c + 2)) for c in range(chapter_count)]
    pgcn = parts[0][0]
    pgc = pgcit + u32(vts, pgcit + 8 + 8 * (pgcn - 1) + 4)

    programs = u8(vts, pgc + 2)
    cells = u8(vts, pgc + 3)
    pmap = pgc + u16(vts, pgc + 0xE6)
    cpb = pgc + u16(vts, pgc + 0xE8)
    entry = [u8(vts, pmap + p) for p in range(programs)] + [cells + 1]

    chapters = []
    for _, pgn in parts:
        first, last = entry[pgn - 1], entry[pgn] - 1
        ms = sum(playback_ms(vts, cpb + 24 * (c - 1) + 4) for c in range(first, last + 1))
        start = u32(vts, cpb + 24 * (first - 1) + 8)
        end = u32(vts, cpb + 24 * (last - 1) + 20)
        chapters.append({"ms": round(ms, 3), "first_sector": start, "sectors": end - start + 1})

    video = u16(vts, 0x200)
    audio = []
    for a in range(u16(vts, 0x202)):
        ctl = u16(vts, pgc + 0x0C + 2 * a)
        attr = 0x204 + 8 * a
        coding = vts[attr] >> 5
        stream = {
            "format": AUDIO_FORMATS.get(coding, f"coding {coding}"),
            "lang": lang(vts, attr + 2),
            "channels": (vts[attr + 1] & 7) + 1,
            "available": bool(ctl & 0x8000),
        }
        stream_no = (ctl >> 8) & 7
        if coding in AUDIO_BASE:
            stream["id"] = f"0x{AUDIO_BASE[coding] + stream_no:02x}"
            stream["pes"] = "0xbd" if AUDIO_BASE[coding] < 0xC0 else stream["id"]
        audio.append(stream)

    subs = []
    for s in range(u16(vts, 0x254)):
        ctl = u32(vts, pgc + 0x1C + 4 * s)
        entry_ids = {
            "4:3": (ctl >> 24) & 0x1F,
            "wide": (ctl >> 16) & 0x1F,
            "letterbox": (ctl >> 8) & 0x1F,
            "panscan": ctl & 0x1F,
        }
        wide = (video >> 10) & 3 == 3
        subs.append({
            "lang": lang(vts, 0x256 + 6 * s + 2),
            "available": bool(ctl & 0x80000000),
            "control": entry_ids,
            # A 16:9 title shows the wide entry's stream (the 4:3 entry may be 0).
            "id": f"0x{0x20 + entry_ids['wide' if wide else '4:3']:02x}",
            "pes": "0xbd",
        })

    return {
        "title": number,
        "vts": vtsn,
        "ttn": ttn,
        "pgc": pgcn,
        "ms": playback_ms(vts, pgc + 4),
        "standard": "pal" if (video >> 12) & 3 == 1 else "ntsc",
        "aspect": "16:9" if (video >> 10) & 3 == 3 else "4:3",
        "chapters": chapters,
        "audio": audio,
        "subpictures": subs,
    }


def main(argv):
    if len(argv) != 2:
        print("usage: ifoinfo.py VIDEO_TS_FOLDER", file=sys.stderr)
        return 2
    try:
        print(json.dumps(titles(argv[1]), indent=1))
    except (OSError, ValueError, IndexError) as e:
        print(f"ifoinfo: {argv[1]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
