"""The thumbnailer as a file manager runs it: one process per picture. Times
one thumbnail of a 4 GiB sparse file (wall time and peak memory of the
whole process), and 1,000 thumbnails of a folder beside ffmpeg's
showwavespic making the same number of 256 x 192 pictures, the usual script
for waveform thumbnails; prints JSON."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness as h  # noqa: E402

BUILD = sys.argv[1]
THUMBNAILER = os.path.join(BUILD, "tirvel-thumbnailer")
RUNS = 30
FOLDER_FILES = 1000


def timed(command):
    """Wall time in ms of one process, which must succeed."""
    started = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - started) * 1000


def main():
    folder = tempfile.mkdtemp(prefix="tirvel-thumb-bench-")
    try:
        huge = os.path.join(folder, "huge.raw")
        with open(huge, "wb") as f:
            f.write(h.noise(1 << 16, seed=5))
            f.truncate(4 << 30)
        out = os.path.join(folder, "out.png")
        one = [timed([THUMBNAILER, "-s", "256", huge, out]) for _ in range(RUNS)]
        # Peak memory through GNU time: a child forked from Python carries
        # Python's resident pages in its maximum until its exec.
        peak = subprocess.run(["/usr/bin/time", "-f", "%M", THUMBNAILER, "-s", "256", huge, out],
                              capture_output=True, text=True, check=True).stderr.split()[-1]
        files = []
        for i in range(FOLDER_FILES):
            path = os.path.join(folder, "f%04d.%s" % (i, "sam" if i % 2 else "raw"))
            with open(path, "wb") as f:
                f.write(h.noise(4000 + 37 * i, seed=i + 1))
            files.append(path)
        started = time.perf_counter()
        for path in files:
            timed([THUMBNAILER, "-s", "256", path, out])
        ours = time.perf_counter() - started
        started = time.perf_counter()
        for path in files:
            timed(["ffmpeg", "-v", "quiet", "-y", "-f", "u8", "-ar", "8000", "-ac", "1", "-i", path,
                   "-filter_complex", "showwavespic=s=256x192", "-frames:v", "1", out])
        theirs = time.perf_counter() - started
        print(json.dumps({
            "runs": RUNS,
            "huge_ms": statistics.median(one),
            "huge_ms_min": min(one),
            "huge_ms_max": max(one),
            "huge_kib": int(peak),
            "files": FOLDER_FILES,
            "folder_s": ours,
            "ffmpeg_s": theirs,
        }, indent=1))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
