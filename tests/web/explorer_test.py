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
    return (f"dividends {dividends}, divisors {divisors}: {int(out[1]):,} of {int(out[0]):,} pairs reach the fault "
            f"pattern, {int(out[3]):,} never end")


def trace_after_second_prompt(dividend, divisor):
    out = subprocess.run([TRACE], input=f"{dividend}\n{divisor}\n", check=True,
                         capture_output=True, text=True).stdout
    prompt = "Enter divisor  mantissa in hex: "
    return out[out.index(prompt) + len(prompt):]


class Page(unittest.TestCase):
    """A browser for a class of tests, and what they read off the page."""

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

    def view_of_hash(self):
        h = self.browser.execute_script("return location.hash")
        m = re.match(r"#dividends=([0-9a-f-]+)&divisors=([0-9a-f-]+)", h)
        return h, m.group(1), m.group(2)


class Explorer(Page):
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
        # divider_sweep's: on a window of short paths, and on one where most
        # pairs stay twenty steps, which the vector module steps four at a time.
        self.open("#dividends=8000-ffff&divisors=c000-c6ff")
        views = [("8000-ffff", "c000-c6ff"), ("814aaaaaaa55555-814aaaaaab55554", "c1f000000000000-c1f00000000003f")]
        got = self.browser.execute_async_script("""
            const [views, done] = arguments;
            (async () => {
              const w = await import("./js/wasm.js");
              const out = [];
              for (const name of ["explorer.wasm", "explorer-scalar.wasm"]) {
                const e = await w.instantiateExplorer(await w.compileExplorer(new URL(name, location.href)));
                out.push([views.map(([a, d]) => e.search(a, d, 64, d)), e.trace("800bf6", "bffffc")]);
              }
              return out;
            })().then(done, (error) => done(String(error)));""", views)
        self.assertIsInstance(got, list, got)
        (vector_searches, vector_trace), (scalar_searches, scalar_trace) = got
        self.assertEqual(scalar_searches, vector_searches)
        self.assertEqual(scalar_trace, vector_trace)
        for (dividends, divisors), search in zip(views, scalar_searches):
            out = subprocess.run([SWEEP, "-q", "--count", dividends, divisors], check=True,
                                 capture_output=True, text=True).stdout
            self.assertEqual(search.split("\n")[0], out.strip())
        self.assertEqual(scalar_trace, subprocess.run([TRACE], input="800bf6\nbffffc\n", check=True,
                                                      capture_output=True, text=True).stdout)
        self.assertEqual(self.uncaught(), [])

    def test_ranges_and_axes_are_the_commands(self):
        # The page's parseRange and axisCells against the table of cases the
        # C++ is held to too (tests/search/page_arithmetic_test.cpp).
        cases = []
        table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_arithmetic_cases.txt")
        for line in open(table):
            if line.strip() and not line.startswith("#"):
                cases.append(line.split())
        self.open("#dividends=8000-ffff&divisors=c000-c6ff")
        got = self.browser.execute_async_script("""
            const [cases, done] = arguments;
            (async () => {
              const r = await import("./js/ranges.js");
              return cases.map((c) => {
                if (c[0] === "range") {
                  const p = r.parseRange(c[1]);
                  return p ? [p.first.toString(16), p.last.toString(16), String(p.digits)] : ["refused"];
                }
                const a = r.axisCells({ first: BigInt("0x" + c[1]), last: BigInt("0x" + c[2]), digits: Number(c[3]) },
                                      Number(c[4]));
                return [String(a.width), String(a.cells)];
              });
            })().then(done, (error) => done(String(error)));""", cases)
        self.assertIsInstance(got, list, got)
        self.assertGreater(len(cases), 15)
        for case, answer in zip(cases, got):
            with self.subTest(case=" ".join(case)):
                if case[0] == "range" and case[2] == "refused":
                    self.assertEqual(answer, ["refused"])
                elif case[0] == "range":
                    self.assertEqual([int(answer[0], 16), int(answer[1], 16), int(answer[2])],
                                     [int(case[2], 16), int(case[3], 16), int(case[4])])
                else:
                    self.assertEqual(answer, case[5:7])

    def test_slices_follow_the_cost_of_the_pass_before(self):
        # Each case: the divisors, the slices asked for, and the cost of a
        # coarser pass's ten slices (or none). The slices must cover the
        # divisors in order without gaps; with costs, the costly tenth must
        # get its share of the slices, the even share aside.
        cases = [
            ("c1f000000000000-c1f0000000fffff", 480, None),
            ("800000-ffffff", 480, [1] * 10),
            ("800000-ffffff", 480, [1, 1, 1, 1, 1000, 1, 1, 1, 1, 1]),
            ("800000-ffffff", 100, [0] * 10),
            ("8-c", 480, [5, 0, 0, 0, 0, 0, 0, 0, 0, 0]),
            ("800000000000000-fffffffffffffff", 480, [0, 0, 0, 0, 0, 0, 0, 0, 0, 7]),
        ]
        self.open("#dividends=8000-ffff&divisors=c000-c6ff")
        got = self.browser.execute_async_script("""
            const [cases, done] = arguments;
            (async () => {
              const r = await import("./js/ranges.js");
              const s = await import("./js/slices.js");
              return cases.map(([text, parts, costs]) => {
                const range = r.parseRange(text);
                // A coarser pass: the same mantissas one digit shorter, in ten slices.
                const coarse = { first: range.first >> 4n, last: range.last >> 4n, digits: range.digits - 1 };
                const profile = costs && s.profileOf(coarse, s.cutSlices(coarse, 10, null), costs);
                return s.cutSlices(range, parts, profile).map((x) => [String(x.first), String(x.last), x.digits]);
              });
            })().then(done, (error) => done(String(error)));""", cases)
        self.assertIsInstance(got, list, got)
        for (text, parts, costs), slices in zip(cases, got):
            with self.subTest(divisors=text, costs=costs):
                first, last = (int(v, 16) for v in text.split("-"))
                size = last - first + 1
                bounds = [(int(a), int(b)) for a, b, _ in slices]
                self.assertEqual(bounds[0][0], first)
                self.assertEqual(bounds[-1][1], last)
                for (_, b), (a, _) in zip(bounds, bounds[1:]):
                    self.assertEqual(a, b + 1)
                self.assertTrue(all(a <= b for a, b in bounds))
                self.assertEqual({d for _, _, d in slices}, {len(text.split("-")[0])})
                self.assertLessEqual(len(bounds), min(parts, size))
                widths = [b - a + 1 for a, b in bounds]
                if costs is None or max(costs) == min(costs):
                    # Equal slices, as divider_sweep cuts its work.
                    self.assertEqual(len(bounds), min(parts, size))
                    self.assertLessEqual(max(widths) - min(widths), 1)
                elif size >= parts:
                    heavy = costs.index(max(costs))
                    lo, hi = first + size * heavy // 10, first + size * (heavy + 1) // 10
                    inside = sum(1 for a, b in bounds if lo <= a and b < hi)
                    share = 0.9 * max(costs) / sum(costs) + 0.1 * 0.1
                    self.assertGreaterEqual(inside, 0.9 * share * len(bounds) - 2, (inside, len(bounds)))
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
                self.assertNotEqual(self.text("pair-message"), "")
                self.assertEqual(self.text("summary"), summary)
        self.assertEqual(self.uncaught(), [])


# The slowest window the benchmarks know: 2^40 pairs where faults may follow
# the line of pairs that never end, at 15 digits.
SLOW = "#dividends=814aaaaaaa55555-814aaaaaab55554&divisors=c1f000000000000-c1f0000000fffff"


def real(value, digits):
    """A typed mantissa's value as a fraction of its digits' space."""
    return value / 16 ** digits


class InHand(Page):
    """The page as people use it: window sizes, the pixel ratio, ticks, the
    wheel, touch, a busy view and going back."""

    def setUp(self):
        self.metrics(1400, 1000)

    def metrics(self, width, height, ratio=1):
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": ratio, "mobile": width < 1000})

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def plot(self):
        left, top, size, _ = map(float, self.browser.find_element("id", "map").get_attribute("data-plot").split())
        box = self.js("const r = document.getElementById('map').getBoundingClientRect(); return [r.left, r.top]")
        return box[0] + left, box[1] + top, size

    def ranges(self):
        _, dividends, divisors = self.view_of_hash()
        def parse(r):
            a, _, b = r.partition("-")
            return int(a, 16), int(b or a, 16), len(a)
        return parse(dividends), parse(divisors)

    def value_at(self, x, y):
        """The (dividend, divisor) under page point (x, y), as real fractions."""
        left, top, size = self.plot()
        (a0, a1, ad), (d0, d1, dd) = self.ranges()
        fx, fy = (x - left) / size, 1 - (y - top) / size
        return (real(a0 + fy * (a1 - a0 + 1), ad), real(d0 + fx * (d1 - d0 + 1), dd))

    def wheel(self, x, y, delta):
        self.js("""document.getElementById('map').dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[2],
                   clientX: arguments[0], clientY: arguments[1], bubbles: true, cancelable: true}));""", x, y, delta)

    def touch(self, kind, points):
        self.browser.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": kind, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})

    def fault_point(self):
        """A page point over a cell with fault pairs: one of divider_sweep's pairs of the view."""
        (a0, a1, ad), (d0, d1, dd) = self.ranges()
        line = subprocess.run([SWEEP, "-q", f"{a0:0{ad}x}-{a1:0{ad}x}", f"{d0:0{dd}x}-{d1:0{dd}x}"], check=True,
                              capture_output=True, text=True).stdout.split("\n")[0]
        dividend, divisor = int(line.split()[0].split("-")[0], 16), int(line.split()[1], 16)
        left, top, size = self.plot()
        return (left + (divisor - d0 + 0.5) / (d1 - d0 + 1) * size,
                top + (1 - (dividend - a0 + 0.5) / (a1 - a0 + 1)) * size, line)

    def test_runs_in_view_after_a_click(self):
        for width, height in ((1100, 750), (1280, 800)):
            with self.subTest(window=(width, height)):
                self.metrics(width, height)
                self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
                x, y, line = self.fault_point()
                self.click_at(x, y)
                first = self.browser.find_element("css selector", "#runs tr")
                self.assertIn(line.split()[0], first.text)
                box = self.js("""const r = arguments[0].getBoundingClientRect();
                                 return [r.top, r.bottom, r.left, r.right, innerHeight, innerWidth, scrollY]""", first)
                self.assertEqual(box[6], 0, "the page scrolled")
                self.assertTrue(0 <= box[0] and box[1] <= box[4] and 0 <= box[2] and box[3] <= box[5], box)
                self.assertIn("cell", self.browser.find_element("id", "overlay").get_attribute("data-marks"))

    def click_at(self, x, y):
        self.browser.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        for kind in ("mousePressed", "mouseReleased"):
            self.browser.execute_cdp_cmd("Input.dispatchMouseEvent", {
                "type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def test_no_sideways_scroll_on_a_phone(self):
        for width in (360, 400):
            with self.subTest(width=width):
                self.metrics(width, 800)
                self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff&pair=800bf6,bffffc"), "ready")
                x, y, _ = self.fault_point()
                self.click_at(x, y)
                got = self.js("return [document.documentElement.scrollWidth, innerWidth, document.getElementById('map-box').getBoundingClientRect().right]")
                self.assertLessEqual(got[0], got[1], got)
                self.assertLessEqual(got[2], got[1], got)
                self.assertNotEqual(self.text("trace"), "")

    def test_backing_store_at_twice_the_pixels(self):
        self.metrics(1280, 800, 2)
        self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
        got = self.js("""const c = document.getElementById('map'), o = document.getElementById('overlay');
                         return [c.width, c.height, c.clientWidth, c.clientHeight, o.width, devicePixelRatio]""")
        self.assertEqual(got[5], 2)
        self.assertEqual((got[0], got[1]), (round(got[2] * 2), round(got[3] * 2)))
        self.assertEqual(got[4], got[0])

    def test_wheel_zooms_about_the_cursor(self):
        self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
        left, top, size = self.plot()
        for fx, fy in ((0.2, 0.7), (0.9, 0.1)):
            with self.subTest(point=(fx, fy)):
                x, y = left + fx * size, top + (1 - fy) * size
                before = self.value_at(x, y)
                self.wheel(x, y, -100)
                time.sleep(0.1)
                self.assertEqual(self.wait(), "ready")
                after = self.value_at(x, y)
                rows, columns = map(int, self.browser.find_element("id", "map").get_attribute("data-cells").split())
                (a0, a1, ad), (d0, d1, dd) = self.ranges()
                self.assertLessEqual(abs(after[0] - before[0]), real((a1 - a0 + 1) / rows, ad))
                self.assertLessEqual(abs(after[1] - before[1]), real((d1 - d0 + 1) / columns, dd))

    def test_small_wheel_deltas_add_up_to_one_step_at_most(self):
        start = "#dividends=80000-8ffff&divisors=b8000-c7fff"
        self.assertEqual(self.open(start), "ready")
        left, top, size = self.plot()
        entries = self.js("return history.length")
        for _ in range(10):
            self.wheel(left + size / 2, top + size / 2, -4)
        time.sleep(0.5)
        self.wait()
        self.assertLessEqual(self.js("return history.length") - entries, 1)
        (a0, a1, _), _ = self.ranges()
        self.assertGreaterEqual(a1 - a0 + 1, 0x10000 // 2, "more than one step")
        # A notch's worth in small deltas is one step, one history entry.
        for _ in range(25):
            self.wheel(left + size / 2, top + size / 2, -4)
        time.sleep(0.5)
        self.assertEqual(self.wait(), "ready")
        (a0, a1, _), _ = self.ranges()
        self.assertEqual(a1 - a0 + 1, 0x10000 // 2)
        self.assertEqual(self.js("return history.length") - entries, 1)

    def test_one_finger_pans_and_two_pinch(self):
        self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
        left, top, size = self.plot()
        (a0, a1, ad), (d0, d1, dd) = self.ranges()
        x, y = left + size / 2, top + size / 2
        self.touch("touchStart", [(x, y)])
        for k in range(1, 6):
            self.touch("touchMove", [(x + 20 * k, y)])
        self.touch("touchEnd", [])
        time.sleep(0.1)
        self.assertEqual(self.wait(), "ready")
        (b0, b1, _), (e0, e1, _) = self.ranges()
        self.assertEqual((b0, b1), (a0, a1))
        # Dragged right by 100 px: the divisors move left by that share.
        self.assertAlmostEqual((d0 - e0) / (d1 - d0 + 1), 100 / size, delta=0.01)
        # Two fingers moving apart about a point: zoomed in about it.
        before = self.value_at(x, y)
        self.touch("touchStart", [(x - 20, y), (x + 20, y)])
        for k in range(1, 6):
            self.touch("touchMove", [(x - 20 - 12 * k, y), (x + 20 + 12 * k, y)])
        self.touch("touchEnd", [])
        time.sleep(0.1)
        self.assertEqual(self.wait(), "ready")
        (c0, c1, cd), (f0, f1, fd) = self.ranges()
        self.assertLess(real(f1 - f0 + 1, fd), real(e1 - e0 + 1, dd) / 2)
        after = self.value_at(x, y)
        self.assertAlmostEqual(after[1], before[1], delta=real(e1 - e0 + 1, dd) / 50)
        self.assertAlmostEqual(after[0], before[0], delta=real(b1 - b0 + 1, ad) / 50)
        # A tap picks a cell.
        self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
        px, py, line = self.fault_point()
        self.touch("touchStart", [(px, py)])
        self.touch("touchEnd", [])
        end = time.time() + 5
        while time.time() < end and line.split()[0] not in self.text("runs"):
            time.sleep(0.05)
        self.assertIn(line.split()[0], self.text("runs"))

    def test_tick_labels_neither_overlap_nor_leave_the_map(self):
        views = [("800000-ffffff", "800000-ffffff"), ("800bf0000-800bfffff", "bfff00000-bffffffff"),
                 ("800bf0000000-800bf000ffff", "bfffc0000000-bfffc000ffff"),
                 ("800bf0000000000-800bf00000003ff", "bfffc0000000000-bfffc00000003ff")]
        for width, height in ((1280, 800), (400, 800), (360, 640)):
            self.metrics(width, height)
            for dividends, divisors in views:
                with self.subTest(window=(width, height), view=(dividends, divisors)):
                    self.assertEqual(self.open(f"#dividends={dividends}&divisors={divisors}"), "ready")
                    boxes = self.js("""return [...document.querySelectorAll('.tick-label, .axis-title')].map(e => {
                        const r = e.getBoundingClientRect(); return [e.textContent, r.left, r.top, r.right, r.bottom]; })""")
                    box = self.js("const r = document.getElementById('map-box').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]")
                    self.assertGreaterEqual(len([b for b in boxes if b[0].startswith("\u2026") or b[0][0] in "89abcdef"]), 4)
                    for text, l, t, r, b in boxes:
                        self.assertTrue(box[0] <= l and r <= box[2] and box[1] <= t and b <= box[3], (text, l, t, r, b, box))
                    for i, p in enumerate(boxes):
                        for q in boxes[i + 1:]:
                            apart = p[3] <= q[1] or q[3] <= p[1] or p[4] <= q[2] or q[4] <= p[2]
                            self.assertTrue(apart, (p, q))

    def test_a_slow_view_is_named_at_once_and_back_is_at_once(self):
        self.assertEqual(self.open("#dividends=80000-8ffff&divisors=b8000-c7fff"), "ready")
        self.js(f"location.hash = {SLOW!r}")
        start = time.monotonic()
        dividends, divisors = re.match(r"#dividends=([0-9a-f-]+)&divisors=([0-9a-f-]+)", SLOW).groups()
        named = f"dividends {dividends}, divisors {divisors}: searching\u2026"
        while time.monotonic() - start < 0.3 and self.text("summary") != named:
            time.sleep(0.01)
        self.assertEqual(self.text("summary"), named)
        self.assertEqual(self.state(), "busy", "the view searched too fast to test")
        left, top, size = self.plot()
        self.browser.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": left + size / 2, "y": top + size / 2})
        self.assertEqual(self.text("hover"), "searching\u2026")
        self.assertEqual(self.wait(300), "ready")
        expected = count_summary(dividends, divisors)
        self.assertEqual(self.text("summary"), expected)
        self.js("location.hash = '#dividends=80000-8ffff&divisors=b8000-c7fff'")
        time.sleep(0.1)
        self.assertEqual(self.wait(), "ready")
        start = time.monotonic()
        self.browser.back()
        while time.monotonic() - start < 5 and (self.state() != "ready" or self.text("summary") != expected):
            time.sleep(0.01)
        self.assertLess(time.monotonic() - start, 0.3)
        self.assertEqual(self.text("summary"), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
