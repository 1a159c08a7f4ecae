"""Turns the benchmark results into the table of docs/benchmarks.md."""

import json
import platform
import statistics
import sys
import time


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).split("/")[0]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        runs.setdefault(name, []).append(b["real_time"] * scale)
    return {k: statistics.median(v) for k, v in runs.items()}, data["context"]


def fmt(seconds):
    if seconds < 1e-3:
        return "%.1f µs" % (seconds * 1e6)
    return "%.1f ms" % (seconds * 1e3)


def main():
    bench, context = load_benchmarks(sys.argv[1])
    with open(sys.argv[2]) as f:
        whole = json.load(f)
    rows = []
    missed = []

    def ratio_row(what, ours, limit, target):
        r = ours / limit
        verdict = "" if target is None else ("met" if r <= target else "missed")
        if verdict == "missed":
            missed.append(what)
        rows.append("| %s | %s | %s | %.2f × | %s |" % (
            what, fmt(ours), fmt(limit), r, ("≤ %.1f × %s" % (target, verdict)) if target else "reported"))

    ratio_row("Draw one page into the emulated screen / memset + one store a pixel",
              bench["BM_draw_page"], bench["BM_draw_page_limit"], 3.0)
    ratio_row("Expand the screen into the texture and present / SDL's minimal present",
              bench["BM_present"], bench["BM_present_limit"], None)
    ratio_row("next_sample over 100 MB / one fread of the file",
              bench["BM_next_sample"], bench["BM_next_sample_limit"], 4.0)
    f = whole
    ratio_row("Exec to first page visible / bare SDL window, one frame (median)",
              f["first_frame_tirvel"]["median_ms"] / 1e3, f["first_frame_bare"]["median_ms"] / 1e3, 1.2)
    ratio_row("Exec to first page visible / ffplay -f u8 -showmode waves, first frame (median)",
              f["first_frame_tirvel"]["median_ms"] / 1e3, f["first_frame_ffplay"]["median_ms"] / 1e3, None)
    ratio_row("Key press to next page visible / bare SDL key to present (median)",
              f["key_tirvel"]["median_ms"] / 1e3, f["key_bare"]["median_ms"] / 1e3, None)
    ratio_row("Key press to next page visible / bare SDL key to present (95th percentile)",
              f["key_tirvel"]["p95_ms"] / 1e3, f["key_bare"]["p95_ms"] / 1e3, None)

    m = f["memory"]
    print("# Benchmarks")
    print()
    print("Written by `scripts/bench` on %s (%s, %s CPUs). Each figure is a ratio to a"
          % (time.strftime("%Y-%m-%d"), platform.machine(), context.get("num_cpus", "?")))
    print("limit or baseline measured in the same run, since these machines are shared")
    print("and noisy; the absolute times are for the record. In-process figures are")
    print("medians of Google Benchmark repetitions; whole-process ones are medians of")
    print("%d starts and of %d key presses under Xvfb." % (f["first_frame_tirvel"]["runs"], f["key_tirvel"]["runs"]))
    print()
    print("| what | tirvel | limit or baseline | ratio | target |")
    print("|---|---|---|---|---|")
    for row in rows:
        print(row)
    print()
    print("| memory (peak RSS) | KiB |")
    print("|---|---|")
    print("| a 1 KiB file | %d |" % m["small_kib"])
    print("| 10,000 pages of a 4 GiB sparse file | %d |" % m["big_kib"])
    print()
    print("Key press to next page, tirvel: median %.1f ms, 95th percentile %.1f ms; bare SDL:"
          " median %.1f ms, 95th percentile %.1f ms." % (f["key_tirvel"]["median_ms"], f["key_tirvel"]["p95_ms"],
                                                         f["key_bare"]["median_ms"], f["key_bare"]["p95_ms"]))
    print("Exec to first frame, medians: tirvel %.0f ms, bare SDL %.0f ms, ffplay %.0f ms."
          % (f["first_frame_tirvel"]["median_ms"], f["first_frame_bare"]["median_ms"],
             f["first_frame_ffplay"]["median_ms"]))
    return 1 if missed else 0


sys.exit(main())
