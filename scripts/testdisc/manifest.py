#!/usr/bin/env python3
"""Writes MANIFEST.json and MANIFEST.txt for a freshly authored test-disc set.

Joins what each disc was made to hold (the facts files written while authoring)
with what the disc actually holds: titles, lengths, chapters and streams from the
IFO files, and from the packets of each title the first time stamps, the number
of pictures and the display times of the subpictures.

Usage: manifest.py DISCS_FOLDER FACTS_FOLDER
"""

import json
import os
import sys
from fractions import Fraction

import ifoinfo
from mpegps import PRIVATE_1, walk

SECTOR = 2048
PTS_HZ = 90000
DISC_ORDER = ["ntsc", "pal", "multi", "dts", "long", "sync", "sample", "shape-ntsc",
              "shape-pal", "interlaced", "extras", "cells"]


def spu_times(spu: bytes):
    """Display start and stop delays (seconds) of one subpicture unit.

    The control sequence table starts at the offset in bytes 2-3; each sequence
    is a 16-bit delay in units of 1024/90000 s, the offset of the next sequence,
    then commands up to 0xFF (01 start display, 02 stop display).
    """
    start = stop = None
    at = int.from_bytes(spu[2:4], "big")
    lengths = {0x00: 0, 0x01: 0, 0x02: 0, 0x03: 2, 0x04: 2, 0x05: 6, 0x06: 4}
    for _ in range(16):
        delay = int.from_bytes(spu[at:at + 2], "big") * 1024 / PTS_HZ
        nxt = int.from_bytes(spu[at + 2:at + 4], "big")
        i = at + 4
        while i < len(spu) and spu[i] != 0xFF:
            cmd = spu[i]
            if cmd in (0x00, 0x01) and start is None:
                start = delay
            elif cmd == 0x02:
                stop = delay
            if cmd == 0x07:
                i += 1 + int.from_bytes(spu[i + 1:i + 3], "big")
            elif cmd in lengths:
                i += 1 + lengths[cmd]
            else:
                break
        if nxt == at:
            break
        at = nxt
    return start, stop


def scan_title(vob: bytes, boundaries):
    """First PTS of every stream, picture count, the number of pictures before each of the
    given byte offsets, and the subpicture units of one title."""
    first = {}
    video = bytearray()
    video_before = {}  # boundary -> video bytes that precede it
    spus = {}  # substream -> list of [pts, bytearray]
    for pes in walk(vob):
        for b in boundaries:
            if b not in video_before and pes.offset >= b:
                video_before[b] = len(video)
        sid = pes.stream_id
        key = f"0x{sid:02x}"
        payload = pes.payload
        if sid == PRIVATE_1:
            sub = vob[payload]
            key = f"0x{sub:02x}"
            payload += 1
            if 0x20 <= sub <= 0x3F:
                units = spus.setdefault(key, [])
                if pes.pts is not None or not units:
                    units.append([pes.pts, bytearray()])
                units[-1][1] += vob[payload:pes.end]
        elif sid == 0xE0:
            video += vob[payload:pes.end]
        elif not 0xC0 <= sid <= 0xDF:
            continue
        if pes.pts is not None:
            first[key] = min(first.get(key, pes.pts), pes.pts)
    pictures = video.count(b"\x00\x00\x01\x00")
    # Chapters start with a closed GOP, so the pictures coded before a chapter are the
    # pictures shown before it.
    before = [video.count(b"\x00\x00\x01\x00", 0, video_before.get(b, len(video)))
              for b in boundaries]
    subs = {}
    for key, units in spus.items():
        subs[key] = []
        for pts, data in units:
            start, stop = spu_times(bytes(data))
            subs[key].append({"pts": pts, "start": start, "stop": stop})
    return first, pictures, before, subs


def describe_title(folder, info, fact, number):
    vob_path = os.path.join(folder, "VIDEO_TS", f"VTS_{info['vts']:02d}_1.VOB")
    first_sector = min(c["first_sector"] for c in info["chapters"])
    end_sector = max(c["first_sector"] + c["sectors"] for c in info["chapters"])
    with open(vob_path, "rb") as f:
        f.seek(first_sector * SECTOR)
        vob = f.read((end_sector - first_sector) * SECTOR)
    boundaries = [(c["first_sector"] - first_sector) * SECTOR for c in info["chapters"]]
    first, pictures, chapter_frames, subs = scan_title(vob, boundaries)
    video_pts = first.get("0xe0")

    fps = Fraction(fact["fps"])
    frames = fact["frames"]
    t = {
        "title": number,
        "vts": info["vts"],
        "ttn": info["ttn"],
        "standard": info["standard"],
        "aspect": info["aspect"],
        "length_ms": info["ms"],
        "frames": pictures,
        "fps": fact["fps"],
        "picture_seconds": round(float(frames / fps), 6),
        "first_video_pts": video_pts,
        "picture": fact["picture"],
        "authored_chapters_s": fact["authored_chapters_s"],
        "chapters": [],
        "audio": [],
        "subpictures": [],
    }
    if pictures != frames:
        raise ValueError(f"title {number}: {pictures} pictures in the VOB, {frames} encoded")
    at = 0.0
    for c, frame in zip(info["chapters"], chapter_frames):
        t["chapters"].append({"start_ms": round(at, 3), "length_ms": c["ms"],
                              "first_frame": frame, "first_frame_s": round(float(frame / fps), 6),
                              "first_sector": c["first_sector"], "sectors": c["sectors"]})
        at += c["ms"]
    for i, a in enumerate(info["audio"]):
        pts = first.get(a["id"])
        if pts is None:
            raise ValueError(f"title {number}: audio {i + 1} ({a['id']}) has no packets")
        t["audio"].append({
            "track": i + 1, "format": a["format"], "lang": a["lang"], "channels": a["channels"],
            "stream_id": a["id"], "pes_id": a["pes"], "first_pts": pts,
            "lead_ms": round((video_pts - pts) / 90, 3),
            "content": fact["audio"][i],
        })
    events = fact.get("subtitle_events", [])
    for i, s in enumerate(info["subpictures"]):
        measured = subs.get(s["id"], [])
        planned = events[i] if i < len(events) else []
        if len(measured) != len(planned):
            raise ValueError(f"title {number}: subpicture {s['id']} has {len(measured)} units, "
                             f"{len(planned)} were authored")
        shown = []
        for plan, unit in zip(planned, measured):
            at = (unit["pts"] - video_pts) / PTS_HZ
            shown.append({
                "text": plan["text"],
                "authored_s": [plan["start_s"], plan["end_s"]],
                "pts": unit["pts"],
                "shown_s": [round(at + unit["start"], 4), round(at + unit["stop"], 4)],
                "rect": [plan["x"], plan["y"], plan["width"], plan["height"]],
            })
        t["subpictures"].append({"track": i + 1, "lang": s["lang"], "stream_id": s["id"],
                                 "pes_id": s["pes"], "control": s["control"], "events": shown})
    if "sync_marks" in fact:
        t["sync_marks"] = [{
            "second": m["second"], "frame": m["frame"],
            "time_s": round(float(m["frame"] / fps), 6),
            "pts": video_pts + m["frame"] * 3003,
            "sample": m["sample"],
        } for m in fact["sync_marks"]]
    return t


def ms_text(ms):
    return f"{ms / 1000:.3f} s"


def text_manifest(m):
    out = ["ZoVidado test discs (made by scripts/make-test-dvds; facts measured from the discs)", ""]
    out.append("Stream ids: PES id, and for private stream 1 (0xbd) the substream id.")
    out.append("Times: seconds from the title's first picture unless a PTS (90 kHz) is given.")
    out.append("Frame code: 16 cells of 32x32 at y 32..63, x 96..607; the cell at x = 96 + 32*i")
    out.append("is white when bit 15-i of the frame's index in its title is set.")
    for name in DISC_ORDER:
        d = m["discs"][name]
        out += ["", f"== {name}/  ({d['purpose']})"]
        for t in d["titles"]:
            out.append(f"  title {t['title']} (VTS {t['vts']}, TTN {t['ttn']}): {t['standard'].upper()} "
                       f"{t['aspect']}, IFO length {ms_text(t['length_ms'])}, {t['frames']} frames at "
                       f"{t['fps']} fps = {t['picture_seconds']} s, first video PTS {t['first_video_pts']}")
            out.append(f"    picture: {t['picture']}")
            out.append(f"    chapters (authored at {t['authored_chapters_s']} s; IFO start + length; "
                       "first frame and its time; sectors):")
            for i, c in enumerate(t["chapters"]):
                out.append(f"      {i + 1}: {ms_text(c['start_ms'])} + {ms_text(c['length_ms'])}; "
                           f"frame {c['first_frame']} at {c['first_frame_s']} s; "
                           f"sectors {c['first_sector']}..{c['first_sector'] + c['sectors'] - 1}")
            for a in t["audio"]:
                out.append(f"    audio {a['track']}: {a['format']} {a['channels']} ch '{a['lang']}', "
                           f"stream id {a['stream_id']} (PES {a['pes_id']}), first PTS {a['first_pts']} "
                           f"({a['lead_ms']} ms before the video): {a['content']}")
            for s in t["subpictures"]:
                control = " ".join(f"{k}={v}" for k, v in s["control"].items())
                out.append(f"    subtitle {s['track']}: '{s['lang']}', stream id {s['stream_id']} "
                           f"(stream control entries {control})")
                for e in s["events"]:
                    out.append(f"      \"{e['text']}\" shown {e['shown_s'][0]} .. {e['shown_s'][1]} "
                               f"(authored {e['authored_s']}), PTS {e['pts']}, at x,y,w,h {e['rect']}")
            if "sync_marks" in t:
                out.append("    sync marks (second: frame, time, PTS, first beep sample at 48 kHz):")
                for k in t["sync_marks"]:
                    out.append(f"      {k['second']:2d}: frame {k['frame']}, {k['time_s']} s, PTS {k['pts']}, "
                               f"sample {k['sample']}")
    out += ["", f"== ntsc.iso  ({m['ntsc.iso']['what']}, {m['ntsc.iso']['size']} bytes)"]
    out += ["", "== damaged/"]
    for name, d in m["damaged"].items():
        out.append(f"  {name}: {d['what']}")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        print("usage: manifest.py DISCS_FOLDER FACTS_FOLDER", file=sys.stderr)
        return 2
    root, facts_dir = argv[1], argv[2]
    m = {"discs": {}}
    for name in DISC_ORDER:
        with open(os.path.join(facts_dir, f"{name}.json")) as f:
            fact = json.load(f)
        folder = os.path.join(root, name)
        infos = ifoinfo.titles(os.path.join(folder, "VIDEO_TS"))
        if len(infos) != len(fact["titles"]):
            raise ValueError(f"{name}: {len(infos)} titles on the disc, {len(fact['titles'])} authored")
        m["discs"][name] = {
            "path": name,
            "purpose": fact["purpose"],
            "titles": [describe_title(folder, info, tf, i + 1)
                       for i, (info, tf) in enumerate(zip(infos, fact["titles"]))],
        }
    m["ntsc.iso"] = {"what": "ISO 9660/UDF image of ntsc/ (genisoimage -dvd-video), volume ZV_NTSC",
                     "size": os.path.getsize(os.path.join(root, "ntsc.iso"))}
    with open(os.path.join(facts_dir, "damaged.json")) as f:
        m["damaged"] = json.load(f)
    with open(os.path.join(root, "MANIFEST.json"), "w") as f:
        json.dump(m, f, indent=1)
        f.write("\n")
    with open(os.path.join(root, "MANIFEST.txt"), "w") as f:
        f.write(text_manifest(m))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, KeyError, IndexError) as e:
        print(f"manifest: {e}", file=sys.stderr)
        sys.exit(1)
