#!/usr/bin/python3
"""The explorer page in a real headless Chromium, driven with Selenium, against
the command-line tools: its summary is divider_sweep --count's, its map is
red where divider_sweep --map is red, and its traces are divider_trace's;
and the page in hand (explorer_in_hand.py). Exit 77 (skipped) where no
browser can start, except under CI.
Usage: explorer_test.py SITE DIVIDER_SWEEP DIVIDER_TRACE"""
import os
import re
import subprocess
import tempfile
import time
import unittest

from explorer_page import (SWEEP, TRACE, ActionChains, Keys, Page, count_summary,  # reads the arguments
                           trace_after_second_prompt)
from explorer_in_hand import InHand  # noqa: F401 (its tests run with these)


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
        # The page's parseRange, axisCells and equalCostStarts against the
        # table of cases the C++ is held to too
        # (tests/search/page_arithmetic_test.cpp).
        table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_arithmetic_cases.txt")
        with open(table) as lines:
            cases = [line.split() for line in lines if line.strip() and not line.startswith("#")]
        self.open("#dividends=8000-ffff&divisors=c000-c6ff")
        got = self.browser.execute_async_script("""
            const [cases, done] = arguments;
            (async () => {
              const r = await import("./js/ranges.js");
              const s = await import("./js/slices.js");
              return cases.map((c) => {
                if (c[0] === "cut") {
                  const at = c.indexOf("=");
                  const buckets = c.slice(3, at).map((b) => {
                    const [span, cost] = b.split(":");
                    const [first, last] = span.split("-");
                    return { first: BigInt("0x" + first), last: BigInt("0x" + last), cost: BigInt(cost) };
                  });
                  return s.equalCostStarts(buckets, Number(c[1]), BigInt(c[2])).map((v) => v.toString(16));
                }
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
                if case[0] == "cut":
                    self.assertEqual(answer, case[case.index("=") + 1:])
                elif case[0] == "range" and case[2] == "refused":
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
