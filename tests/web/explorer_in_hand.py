"""The explorer page as people use it: window sizes, the pixel ratio, ticks,
the wheel, touch, a busy view and going back. Run by explorer_test.py."""
import re
import subprocess
import time

from explorer_page import SWEEP, Page, count_summary


# The slowest window the benchmarks know: 2^40 pairs where faults may follow
# the line of pairs that never end, at 15 digits, and the divisors' bits
# allow the fault.
SLOW = "#dividends=814dffffffaaaab-814e000000aaaaa&divisors=c1f500000000000-c1f5000000fffff"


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
