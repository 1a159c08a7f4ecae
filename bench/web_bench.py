"""The web page's figures in headless Chromium: page weight, file chosen to
first page, key to next page, a burst of 1,000 keys, and memory over 1,000
pages of a 2 GiB file. Prints JSON. Needs scripts/web to have built the page."""

import gzip
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import harness as h  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SITE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(h.TOP, "build-web"))
RUNS = int(os.environ.get("BENCH_RUNS", "30"))
KEY_A = {"type": "keyDown", "key": "a", "code": "KeyA", "text": "a", "windowsVirtualKeyCode": 65}


def wait(predicate, timeout=30.0):
    h.wait_until(predicate, "the page", timeout, poll=0.005)


def main():
    problem = h.browser_problem()
    if problem:
        print(problem, file=sys.stderr)
        sys.exit(1)
    files = h.Files()
    server = h.serve(SITE)
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    driver = h.browser(profile=os.path.join(files.dir, "profile"))
    js = driver.execute_script
    page = ("index.html", "page.js", "worker.js", "style.css", "sw.js", "manifest.webmanifest", "tirvel.js",
            "tirvel.wasm")
    out = {"weight": sum(os.path.getsize(os.path.join(SITE, f)) for f in page)}
    # What a server that compresses sends: each file gzipped at level 9.
    out["weight_gzip"] = sum(len(gzip.compress(open(os.path.join(SITE, f), "rb").read(), 9)) for f in page)
    try:
        path = files.make("bench.raw", h.noise(1920 * 60, seed=91))
        firsts, keys = [], []
        for _ in range(RUNS):
            driver.get(url)
            wait(lambda: js("return document.readyState") == "complete")
            time.sleep(0.2)  # the spare worker ready, as it is when a user picks a file
            driver.find_element(By.ID, "file").send_keys(path)
            wait(lambda: js("return window.tirvelTiming.firstFrame") is not None)
            firsts.append(js("return window.tirvelTiming.firstFrame"))
        for _ in range(40):
            frames = js("return window.tirvelFrames")
            driver.execute_cdp_cmd("Input.dispatchKeyEvent", KEY_A)
            wait(lambda: js("return window.tirvelFrames") > frames)
            time.sleep(0.02)
        keys = js("return window.tirvelTiming.keyToFrame")
        out["first_page_ms"] = statistics.median(firsts)
        out["key_ms"] = statistics.median(keys)
        out["key_p95_ms"] = sorted(keys)[int(len(keys) * 0.95)]

        burst_data = h.noise(1920 * 1010, seed=92)
        burst = files.make("burst.raw", burst_data)
        last_page = h.page_of(burst_data, False, 1000).px
        driver.get(url)
        wait(lambda: js("return document.readyState") == "complete")
        driver.find_element(By.ID, "file").send_keys(burst)
        wait(lambda: (js("return window.tirvelFrames") or 0) > 0)
        for _ in range(1000):
            driver.execute_cdp_cmd("Input.dispatchKeyEvent", KEY_A)
        sent = js("return performance.now()")

        def shows_last_page():
            import base64
            width, height, data = js(h.CANVAS_RGB)
            rgb = base64.b64decode(data)
            return h.first_difference(h.sample(width, rgb, h.box_of(width, height)), last_page) is None

        # The last page drawn, by the page's own clock; then checked once.
        wait(lambda: js("return performance.now() - window.tirvelLastFrame") > 300)
        # At or below zero: the page kept up with the keys as they came.
        out["burst_s"] = max(0.0, (js("return window.tirvelLastFrame") - sent) / 1000)
        if not shows_last_page():
            raise RuntimeError("the burst did not end on page 1,000")

        huge = os.path.join(files.dir, "huge.raw")
        with open(huge, "wb") as f:
            f.write(h.noise(1920 * 1030, seed=93))
            f.truncate(2 << 30)
        driver.get(url)
        wait(lambda: js("return document.readyState") == "complete")
        driver.find_element(By.ID, "file").send_keys(huge)
        wait(lambda: (js("return window.tirvelFrames") or 0) > 0)

        def settle_and_measure():
            wait(lambda: js("return performance.now() - window.tirvelLastFrame") > 500)
            js("window.tirvelMemory = null; window.tirvelAskMemory();")
            wait(lambda: js("return window.tirvelMemory") is not None)
            for _ in range(3):  # buffers are freed a moment after the collection that finds them
                js("window.gc()")
                time.sleep(0.2)
            return js("return window.tirvelMemory.wasm"), js("window.gc(); return window.tirvelPageHeap()")

        def over_1000_pages():
            """(wasm, page heap) after 20 pages, and after 1,000 more."""
            for _ in range(20):
                driver.execute_cdp_cmd("Input.dispatchKeyEvent", KEY_A)
            before = settle_and_measure()
            for _ in range(1000):
                driver.execute_cdp_cmd("Input.dispatchKeyEvent", KEY_A)
            return before, settle_and_measure()

        before, after = over_1000_pages()
        out["wasm_before"], out["heap_before"] = before
        out["wasm_after"], out["heap_after"] = after

        # A link to the 2 GiB file through a server that serves ranges.
        site = os.path.join(files.dir, "site")
        os.mkdir(site)
        h.linked_site(SITE, site)
        os.symlink(huge, os.path.join(site, "huge.raw"))
        ranged = h.serve(site, ranges=True)
        try:
            link = "http://127.0.0.1:%d/?file=huge.raw" % ranged.server_address[1]
            link_firsts = []
            for _ in range(5):
                driver.get(link)
                wait(lambda: js("return window.tirvelTiming ? window.tirvelTiming.firstFrame : null") is not None)
                link_firsts.append(js("return window.tirvelTiming.firstFrame"))
            out["link_first_page_ms"] = statistics.median(link_firsts)
            link_before, link_after = over_1000_pages()
            out["link_wasm_before"], out["link_wasm_after"] = link_before[0], link_after[0]
        finally:
            ranged.shutdown()
        out["runs"] = RUNS
    finally:
        driver.quit()
        server.shutdown()
        files.close()
    print(json.dumps(out, indent=1))


main()
