#!/usr/bin/python3
"""The explorer page in a real headless Chromium, driven with Selenium, against
the command-line tools: its summary is divider_sweep --count's, its map is
red where divider_sweep --map is red, and its traces are divider_trace's.
Exit 77 (skipped) where no browser can start, except under CI.
Usage: explorer_test.py SITE DIVIDER_SWEEP DIVIDER_TRACE"""
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SITE, SWEEP, TRACE = sys.argv[1:4]
del sys.argv[1:4]


def cannot(why):
    print(f"explorer_test: cannot run: {why}", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError:
    cannot("python3-selenium is not installed")


def quiet_handler(*args, **kwargs):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass

    return Handler(*args, directory=SITE, **kwargs)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), quiet_handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
BASE = f"http://127.0.0.1:{server.server_address[1]}/index.html"


def start_browser():
    options = Options()
    for a in ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1400,1000"]:
        options.add_argument(a)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root otherwise
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium:
        options.binary_location = chromium
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(options=options)
    except Exception as error:  # no chromium or chromedriver
        cannot(f"no headless Chromium: {error}")


def count_summary(dividends, divisors):
    out = subprocess.run([SWEEP, "-q", "--count", dividends, divisors], check=True,
                         capture_output=True, text=True).stdout.split()
    return f"dividends {dividends}, divisors {divisors}: {out[1]} of {out[0]} pairs reach the fault pattern, {out[3]} never end"


def trace_after_second_prompt(dividend, divisor):
    out = subprocess.run([TRACE], input=f"{dividend}\n{divisor}\n", check=True,
                         capture_output=True, text=True).stdout
    prompt = "Enter divisor  mantissa in hex: "
    return out[out.index(prompt) + len(prompt):]


class Explorer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def open(self, hash_):
        self.browser.get(BASE + hash_)
        return self.wait()

    def state(self):
        return self.browser.find_element("id", "map").get_attribute("data-state")

    def wait(self, seconds=60):
        end = time.time() + seconds
        while time.time() < end:
            s = self.state()
            if s != "busy":
                return s
            time.sleep(0.05)
        self.fail("the map stayed busy")

    def text(self, id_):
        return self.browser.execute_script(f"return document.getElementById('{id_}').textContent")

    def uncaught(self):
        # Chromium reports uncaught errors and failed loads as SEVERE.
        return [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]

    def test_views_agree_with_the_command(self):
        views = [
            ("80000-8ffff", "b8000-c7fff"),       # across fault lines
            ("8000-ffff", "c000-c6ff"),            # pairs that never end
            ("800bf0000-800bfffff", "bfff00000-bffffffff"),  # 9-digit values
        ]
        for dividends, divisors in views:
            with self.subTest(view=(dividends, divisors)):
                self.assertEqual(self.open(f"#dividends={dividends}&divisors={divisors}"), "ready")
                self.assertEqual(self.text("summary"), count_summary(dividends, divisors))
                self.check_colours(dividends, divisors)
        self.assertEqual(self.uncaught(), [])

    def test_module_without_vectors_agrees(self):
        # Browsers without WebAssembly's 128-bit vectors get explorer-scalar.wasm:
        # its search and trace must be the vector module's, and the search
        # divider_sweep's.
        self.open("#dividends=8000-ffff&divisors=c000-c6ff")
        got = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const w = await import("./js/wasm.js");
              const out = [];
              for (const name of ["explorer.wasm", "explorer-scalar.wasm"]) {
                const e = await w.instantiateExplorer(await w.compileExplorer(new URL(name, location.href)));
                out.push([e.search("8000-ffff", "c000-c6ff", 64, "c000-c6ff"), e.trace("800bf6", "bffffc")]);
              }
              return out;
            })().then(done, (error) => done(String(error)));""")
        self.assertIsInstance(got, list, got)
        (vector_search, vector_trace), (scalar_search, scalar_trace) = got
        self.assertEqual(scalar_search, vector_search)
        self.assertEqual(scalar_trace, vector_trace)
        out = subprocess.run([SWEEP, "-q", "--count", "8000-ffff", "c000-c6ff"], check=True,
                             capture_output=True, text=True).stdout
        self.assertEqual(scalar_search.split("\n")[0], out.strip())
        self.assertEqual(scalar_trace, subprocess.run([TRACE], input="800bf6\nbffffc\n", check=True,
                                                      capture_output=True, text=True).stdout)
        self.assertEqual(self.uncaught(), [])

    def check_colours(self, dividends, divisors):
        with tempfile.TemporaryDirectory() as work:
            svg_path = os.path.join(work, "m.svg")
            subprocess.run([SWEEP, "-q", "--count", "--map-size", "256", "--map", svg_path, dividends,
                            divisors], check=True, capture_output=True)
            with open(svg_path) as f:
                svg = f.read()
        rows, columns = map(int, self.browser.find_element("id", "map").get_attribute("data-cells").split())
        coloured = {}
        for m in re.finditer(r'<rect class="cell" x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)" '
                             r'height="([0-9.]+)" fill="(#[0-9a-f]{6})">', svg):
            x, y, w, h = (float(v) for v in m.groups()[:4])
            column, row = round((x - 120) / w), rows - 1 - round((y - 90) / h)
            coloured[(row, column)] = m.group(5)
        self.assertTrue(coloured, "the view has coloured cells")
        # The centre pixel of every coloured cell, and of as many others.
        cells = list(coloured)
        cells += [((r * 7 + 3) % rows, (r * 13 + 5) % columns) for r in range(len(cells))]
        pixels = self.browser.execute_script("""
            const canvas = document.getElementById('map');
            const [left, top, w, h] = canvas.dataset.plot.split(' ').map(Number);
            const [rows, columns] = canvas.dataset.cells.split(' ').map(Number);
            const g = canvas.getContext('2d');
            return arguments[0].map(([row, column]) => {
              const x = Math.floor(left + (column + 0.5) * w / columns);
              const y = Math.floor(top + (rows - row - 0.5) * h / rows);
              const p = g.getImageData(x, y, 1, 1).data;
              return '#' + [p[0], p[1], p[2]].map(v => v.toString(16).padStart(2, '0')).join('');
            });""", [list(c) for c in cells])
        for cell, pixel in zip(cells, pixels):
            self.assertEqual(pixel, coloured.get(cell, "#ffffff"), f"cell {cell}")

    def test_traces_are_divider_traces(self):
        pairs = [("800bf6", "bffffc"), ("8", "c"), ("8", "8"), ("123456789abcdef", "c0000000000000f")]
        self.open("#dividends=80000-fffff&divisors=80000-fffff")
        for dividend, divisor in pairs:
            with self.subTest(pair=(dividend, divisor)):
                self.browser.execute_script(
                    f"location.hash = '#dividends=80000-fffff&divisors=80000-fffff&pair={dividend},{divisor}'")
                end = time.time() + 10
                expected = trace_after_second_prompt(dividend, divisor)
                while time.time() < end and self.text("trace") != expected:
                    time.sleep(0.05)
                self.assertEqual(self.text("trace"), expected)
        marks = self.browser.find_elements("css selector", "#trace mark")
        self.assertTrue(marks and all(len(m.text) == 8 for m in marks))
        self.assertEqual(self.uncaught(), [])

    def view_of_hash(self):
        h = self.browser.execute_script("return location.hash")
        m = re.match(r"#dividends=([0-9a-f-]+)&divisors=([0-9a-f-]+)", h)
        return h, m.group(1), m.group(2)

    def test_zoom_and_back(self):
        start = "#dividends=80000-fffff&divisors=80000-fffff"
        self.assertEqual(self.open(start), "ready")
        canvas = self.browser.find_element("id", "map")
        # The wheel, over the plot.
        self.browser.execute_script("""
            const c = arguments[0], box = c.getBoundingClientRect();
            c.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: box.left + 300,
              clientY: box.top + 300, bubbles: true, cancelable: true}));""", canvas)
        time.sleep(0.2)
        self.assertEqual(self.wait(), "ready")
        wheel_hash, dividends, divisors = self.view_of_hash()
        self.assertNotEqual(wheel_hash, start)
        self.assertEqual(self.text("summary"), count_summary(dividends, divisors))
        # A rectangle dragged with shift held.
        ActionChains(self.browser).move_to_element_with_offset(canvas, -100, -100).key_down(Keys.SHIFT) \
            .click_and_hold().move_by_offset(120, 90).release().key_up(Keys.SHIFT).perform()
        time.sleep(0.2)
        self.assertEqual(self.wait(), "ready")
        drag_hash, dividends, divisors = self.view_of_hash()
        self.assertNotEqual(drag_hash, wheel_hash)
        self.assertEqual(self.text("summary"), count_summary(dividends, divisors))
        # Back steps through the zooms.
        self.browser.back()
        time.sleep(0.2)
        self.assertEqual(self.wait(), "ready")
        self.assertEqual(self.view_of_hash()[0], wheel_hash)
        _, dividends, divisors = self.view_of_hash()
        self.assertEqual(self.text("summary"), count_summary(dividends, divisors))
        # Zooming in by keys gains digits once a view has fewer values than
        # the map has cells, and never loses them.
        for start, expected in (("#dividends=800000-ffffff&divisors=800000-ffffff", [6, 6, 6]),
                                ("#dividends=80000-803ff&divisors=c0000-c03ff", [5, 5, 6])):
            self.assertEqual(self.open(start), "ready")
            self.assertEqual(self.key_zooms(3), expected)
            _, dividends, divisors = self.view_of_hash()
            self.assertEqual(self.text("summary"), count_summary(dividends, divisors))
        self.assertEqual(self.uncaught(), [])

    def key_zooms(self, times):
        digits = []
        for _ in range(times):
            self.browser.find_element("id", "map").send_keys("+")
            time.sleep(0.2)
            self.assertEqual(self.wait(), "ready")
            _, dividends, divisors = self.view_of_hash()
            digits.append(len(dividends.split("-")[0]))
        return digits

    def test_bad_input_keeps_the_last_view(self):
        good = "#dividends=8000-ffff&divisors=8000-ffff"
        self.assertEqual(self.open(good), "ready")
        summary = self.text("summary")
        bad_hashes = [
            "#dividends=&divisors=8000-ffff",                      # no digits
            "#dividends=8000000000000000-8000000000000001&divisors=8000-ffff",  # 16 digits
            "#dividends=ffff-8000&divisors=8000-ffff",             # FIRST > LAST
            "#dividends=8000-fffff&divisors=8000-ffff",            # mixed digit counts
            "#%%garbage",
            "#dividends=8000-ffff&divisors=8000-ffff&pair=8g,c",
        ]
        for h in bad_hashes:
            with self.subTest(hash=h):
                self.browser.execute_script(f"location.hash = {h!r}")
                time.sleep(0.1)
                self.assertEqual(self.state(), "error")
                self.assertNotEqual(self.text("message"), "")
                self.assertEqual(self.text("summary"), summary)
        self.browser.execute_script(f"location.hash = {good!r}")
        for dividend, divisor in [("xyz", "8"), ("", "c"), ("8" * 16, "c"), ("8", "-1")]:
            with self.subTest(pair=(dividend, divisor)):
                self.browser.execute_script(f"location.hash = {good!r}")
                for id_, value in (("dividend-input", dividend), ("divisor-input", divisor)):
                    field = self.browser.find_element("id", id_)
                    field.clear()
                    field.send_keys(value)
                field.send_keys(Keys.ENTER)
                time.sleep(0.1)
                self.assertEqual(self.state(), "error")
                self.assertNotEqual(self.text("message"), "")
                self.assertEqual(self.text("summary"), summary)
        self.assertEqual(self.uncaught(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
