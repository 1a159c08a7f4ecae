"""Turns the benchmark results into a Markdown table: each figure beside its
limit or baseline from the same run, the ratio, the spread and the count, and
whether its target was met. Exits 1 when one was missed."""

import json
import os
import platform
import statistics
import sys
import time


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"]).split("/")[0]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        runs.setdefault(name, []).append(b["real_time"] * scale)
    return {k: {"median": statistics.median(v), "min": min(v), "max": max(v), "count": len(v)}
            for k, v in runs.items()}, data["context"]


def fmt_ms(ms):
    if ms < 1:
        return "%.1f µs" % (ms * 1e3)
    return "%.1f ms" % ms


def spread(s):
    return "%s – %s" % (fmt_ms(s["min"]), fmt_ms(s["max"]))


def page_bytes(path):
    """The bytes of a page in each format and size, from BM_page_bytes, with
    the median time to encode it."""
    with open(path) as f:
        data = json.load(f)
    out, medians = {}, {}
    for b in data["benchmarks"]:
        if not b["name"].startswith("BM_page_bytes/"):
            continue
        _, fmt, width = b.get("run_name", b["name"]).split("/")[:3]
        key = (int(fmt), int(width))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = b.get("real_time", 0)
            continue
        out[key] = (b.get("bytes", 0), b.get("png_bytes", 0), b.get("real_time", 0))
    return {key: (count, png, medians.get(key, seconds)) for key, (count, png, seconds) in out.items()}


def load_json(path):
    """A step's results, or None where the step failed (an empty file)."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None



def whole_tables(whole, missed):
    print()
    idle = whole["idle"]
    ok = idle["tirvel"]["calls"] == 0 and idle["tirvel"]["switches"] == 0
    if not ok:
        missed.append("idle")
    print("| waiting for a key, 5 s | system calls | context switches | target |")
    print("|---|---|---|---|")
    print("| tirvel in the window | %d | %d | 0 and 0 %s |" % (idle["tirvel"]["calls"], idle["tirvel"]["switches"],
                                                           "met" if ok else "**missed**"))
    print("| bare SDL in SDL_WaitEvent | %d | %d | baseline |" % (idle["bare_sdl"]["calls"],
                                                                 idle["bare_sdl"]["switches"]))
    print()
    print("| peak memory (VmHWM at the last key wait) | KiB | threads | target |")
    print("|---|---|---|---|")
    for what, (rss, threads) in whole["memory"].items():
        target = ""
        if what.startswith("window"):
            ok = rss <= 25 * 1024 and threads <= 3
            if not ok:
                missed.append(what)
            target = "≤ 25 MB, ≤ 3 threads %s" % ("met" if ok else "**missed**")
        print("| %s | %d | %d | %s |" % (what, rss, threads, target or "reported"))


def main():
    failed_steps = [s for s in os.environ.get("TIRVEL_BENCH_FAILED", "").split(";") if s]
    try:
        bench, _ = load_benchmarks(sys.argv[1])
    except (OSError, ValueError, KeyError):
        bench = None
    whole = load_json(sys.argv[2])
    rows = []
    missed = []

    def verdict(what, ratio, target):
        if target is None:
            return "reported"
        ok = ratio <= target
        if not ok:
            missed.append(what)
        return "≤ %.1f × %s" % (target, "met" if ok else "**missed**")

    def row(what, ours, base, base_name, target, statistic="median"):
        r = ours[statistic] / base[statistic]
        rows.append("| %s | %s (%s; n = %d) | %s: %s (%s) | %.2f × | %s |" % (
            what, fmt_ms(ours[statistic]), spread(ours), ours["count"], base_name, fmt_ms(base[statistic]),
            spread(base), r, verdict(what, r, target)))

    needed = ("BM_draw_page", "BM_draw_page_limit", "BM_present", "BM_present_limit", "BM_next_sample",
              "BM_next_sample_limit")
    if bench is not None and not all(n in bench for n in needed):
        failed_steps.append("in-process benchmarks (%s missing)" % ", ".join(n for n in needed if n not in bench))
        bench = None
    if bench is not None:
        # These two ratios weigh the processor against the memory, so they are
        # the machine's as much as the viewer's (2.2 to 4.7 seen for the same
        # code): reported, with no verdict.
        row("Draw one page (the viewer's own page loop)", bench["BM_draw_page"], bench["BM_draw_page_limit"],
            "memset + one store a pixel", None)
        row("Show the screen in the window (expand, present)", bench["BM_present"], bench["BM_present_limit"],
            "SDL's minimal renderer present", None)
        row("next_sample over 100 MB", bench["BM_next_sample"], bench["BM_next_sample_limit"],
            "one fread of the file", None)
    if whole is not None:
        ff = whole["first_frame"]
        # Against the simplest SDL program that shows a picture the same way:
        # both load the same libraries, whose cost a busy machine changes for
        # both alike (against bare Xlib the ratio moved from 2.5 to 3.4).
        row("Exec to first page visible", ff["tirvel"], ff["bare_xlib"], "bare Xlib, one XPutImage", None)
        row("Exec to first page visible", ff["tirvel"], ff["bare_sdl"], "bare SDL, default renderer", None)
        row("Exec to first page visible", ff["tirvel"], ff["bare_sdl_software"], "bare SDL, software path", 1.0)
        row("Exec to first frame, whole window polled", ff["tirvel_nonblack"], ff["ffplay_nonblack"],
            "ffplay -showmode waves", None)
        k = whole["key"]
        row("Key press to next page visible (median)", k["tirvel"], k["bare_xlib"], "bare Xlib redrawing", 1.5)
        row("Key press to next page visible (95th percentile)", k["tirvel"], k["bare_xlib"],
            "bare Xlib redrawing", None, "p95")
        row("Key press to next page visible (median)", k["tirvel"], k["bare_sdl"], "bare SDL redrawing", None)

    print("# Benchmarks")
    print()
    print("Written by `scripts/bench` on %s (%s, %d CPUs usable). Each figure stands beside a"
          % (time.strftime("%Y-%m-%d"), platform.machine(), len(os.sched_getaffinity(0))))
    print("limit or baseline measured in the same run, since these machines are shared")
    print("and noisy; the ratio is of medians and the absolute times are for the record.")
    print("In-process figures are Google Benchmark repetitions, the benchmarks' repetitions")
    print("interleaved in a random order; whole-process ones are")
    if whole is not None:
        print("%d starts of each program, taken in turn, and %d key presses in blocks, under"
              % (whole["runs"], whole["keys"]))
        print("Xvfb, keys sent by XTest and pixels watched by one probe.")
    print()
    print("| what | tirvel (spread; count) | limit or baseline (spread) | ratio | target |")
    print("|---|---|---|---|---|")
    for r in rows:
        print(r)
    if whole is not None:
        whole_tables(whole, missed)
    try:
        sizes = page_bytes(sys.argv[1])
    except (OSError, ValueError, KeyError):
        sizes = {}
    if sizes:
        print()
        print("| bytes a terminal gets for a page | size | bytes | target |")
        print("|---|---|---|---|")
        names = {0: "kitty (palette PNG, base64)", 1: "sixel", 2: "half blocks, true colour",
                 3: "half blocks, 256 colours"}
        cell_rows = {80: 24, 200: 60, 500: 150}
        for (fmt, width), (count, png, encode_time) in sorted(sizes.items()):
            size = "%d × %d cells" % (width, cell_rows[width]) if fmt >= 2 else "%d × %d" % (width, width * 3 // 4)
            target = "reported"
            if fmt == 3 and (2, width) in sizes and sizes[(2, width)][2]:
                ratio = encode_time / sizes[(2, width)][2]
                ok = ratio <= 1.2
                if not ok:
                    missed.append("256-colour half blocks")
                target = "encoded in %.2f × the true-colour time (≤ 1.2 ×) %s" % (ratio, "met" if ok else "**missed**")
            if fmt == 0 and width == 1000 and png:
                ok = count <= 1.3 * png * 4 / 3 + 200
                if not ok:
                    missed.append("kitty page bytes")
                target = "≤ 1.3 × the PNG in base64 (%d bytes of PNG) %s" % (png, "met" if ok else "**missed**")
            print("| %s | %s | %d | %s |" % (names[fmt], size, count, target))
    w = load_json(sys.argv[3]) if len(sys.argv) > 3 else None
    if w is not None:
        print()
        print("| the web page, headless Chromium (%d starts) | figure | target |" % w["runs"])
        print("|---|---|---|")
        checks = [
            ("page weight (html, js, wasm, css, service worker, manifest; %d KB gzipped, beside a minimal "
             "wavesurfer.js page's 56 KB)" % (w.get("weight_gzip", 0) / 1000),
             "%d KB" % (w["weight"] / 1000), w["weight"] <= 200 * 1000, "≤ 200 KB"),
            ("file chosen to first page drawn (median)", "%.1f ms" % w["first_page_ms"], w["first_page_ms"] <= 100,
             "≤ 100 ms"),
            ("key to next page drawn (median; 95th percentile %.1f ms)" % w["key_p95_ms"], "%.1f ms" % w["key_ms"],
             w["key_ms"] <= 1000 / 60, "≤ 16.7 ms"),
            ("1,000 keys at once, worked off after the last", "%.2f s" % w["burst_s"], w["burst_s"] <= 1.0, "≤ 1 s"),
            ("1,000 pages of a 2 GiB file: wasm memory", "%d → %d bytes" % (w["wasm_before"], w["wasm_after"]),
             w["wasm_after"] - w["wasm_before"] <= 1 << 20, "≤ 1 MiB more"),
            ("1,000 pages of a 2 GiB file: page JS heap after collection",
             "%d → %d bytes" % (w["heap_before"], w["heap_after"]), w["heap_after"] - w["heap_before"] <= 1 << 20,
             "≤ 1 MiB more"),
        ]
        if "link_first_page_ms" in w:
            checks += [
                ("?file= of a 2 GiB file by ranges: link's file to first page drawn (median of 5)",
                 "%.1f ms" % w["link_first_page_ms"], w["link_first_page_ms"] <= 100, "≤ 100 ms"),
                ("?file= of a 2 GiB file by ranges: wasm memory over 1,000 pages",
                 "%d → %d bytes" % (w["link_wasm_before"], w["link_wasm_after"]),
                 w["link_wasm_after"] - w["link_wasm_before"] <= 1 << 20, "≤ 1 MiB more"),
            ]
        for what, figure, ok, target in checks:
            if not ok:
                missed.append(what)
            print("| %s | %s | %s %s |" % (what, figure, target, "met" if ok else "**missed**"))
    t = load_json(sys.argv[4]) if len(sys.argv) > 4 else None
    if t is not None:
        print()
        print("| the thumbnailer, one process a picture | figure | target |")
        print("|---|---|---|")
        checks = [
            ("one thumbnail of a 4 GiB file, whole process (median of %d; %.1f – %.1f ms)"
             % (t["runs"], t["huge_ms_min"], t["huge_ms_max"]), "%.1f ms" % t["huge_ms"], t["huge_ms"] <= 20,
             "≤ 20 ms"),
            ("its peak memory (maximum resident)", "%d KiB" % t["huge_kib"], t["huge_kib"] <= 10 * 1024, "≤ 10 MB"),
        ]
        for what, figure, ok, target in checks:
            if not ok:
                missed.append(what)
            print("| %s | %s | %s %s |" % (what, figure, target, "met" if ok else "**missed**"))
        print("| %d thumbnails of a folder, 256 × 192 | %.2f s; ffmpeg showwavespic: %.2f s, %.1f × ours | reported |"
              % (t["files"], t["folder_s"], t["ffmpeg_s"], t["ffmpeg_s"] / t["folder_s"]))
    terms = load_json(sys.argv[5]) if len(sys.argv) > 5 else None
    if terms is not None:
        print()
        print("| key to the next page in a real terminal, screenshots polled (median of %d) | tirvel | "
              "the terminal's 1 × 1 picture after a key | ratio |" % next(iter(terms.values()))["presses"])
        print("|---|---|---|---|")
        for name, t in sorted(terms.items()):
            print("| %s | %.0f ms | %.0f ms | %.2f × |" % (name, t["page_ms"], t["tiny_ms"], t["page_ms"] / t["tiny_ms"]))
    # TIRVEL.COM at the speed the target is set for, then at a slow 386's
    # (reported: there the viewer's own loop over the samples weighs more).
    for argument, target in ((6, 2.0), (8, None)):
        dos = load_json(sys.argv[argument]) if len(sys.argv) > argument else None
        if dos is None:
            continue
        print()
        print("| TIRVEL.COM in DOSBox, cycles fixed at %d, key read to key read (median of %d runs, taken in turn, "
              "of %d pages' medians) | TIRVEL.COM (spread) | the floor (spread) | ratio | target |"
              % (dos["cycles"], dos["runs"], dos["pages"] - 1))
        print("|---|---|---|---|---|")
        for signal in ("noise", "sine"):
            ours, floor = dos["tirvel " + signal], dos["floor " + signal]
            r = ours["median"] / floor["median"]
            print("| a page of %s | %s (%s) | %s (%s) | %.2f × | %s |" % (
                signal, fmt_ms(ours["median"]), spread(ours), fmt_ms(floor["median"]), spread(floor), r,
                verdict("DOS page of %s at %d cycles" % (signal, dos["cycles"]), r, target)))
    console = load_json(sys.argv[7]) if len(sys.argv) > 7 else None
    if console is not None:
        print()
        print("| the Linux console in QEMU (TCG), 1280 × 800, screendumps polled (medians of %d runs and %d keys, "
              "taken in turn; `su` and the libraries' loading under emulation in the first page) | the screen "
              "itself (spread) | half blocks on the same console (spread) | ratio |"
              % (console["std"]["runs"], console["std"]["keys"]))
        print("|---|---|---|---|")
        for card, name in (("std", "bochs-drm"), ("virtio", "virtio-gpu")):
            c = console[card]
            for what, key in (("Enter to the first page", "first"), ("key to the next page", "key")):
                ours, half = c["screen"], c["half blocks"]
                print("| %s, %s (a screendump: %.0f ms) | %s (%s – %s) | %s (%s – %s) | %.2f × |" % (
                    name, what, c["screendump_ms"], fmt_ms(ours[key + "_ms"]), fmt_ms(ours[key + "_min"]),
                    fmt_ms(ours[key + "_max"]), fmt_ms(half[key + "_ms"]), fmt_ms(half[key + "_min"]),
                    fmt_ms(half[key + "_max"]), ours[key + "_ms"] / half[key + "_ms"]))
    if failed_steps:
        print()
        print("Failed, so not in the table: " + "; ".join(failed_steps) + ".")
        missed.extend(failed_steps)
    if missed:
        print()
        print("Missed: " + "; ".join(missed) + ".")
    return 1 if missed else 0


sys.exit(main())
