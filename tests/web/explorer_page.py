"""What the explorer's browser tests share: the arguments, the page served
from SITE on a port of its own, a headless Chromium, what the command-line
tools say, and a test case that holds a browser. Imported first by
explorer_test.py, which takes SITE DIVIDER_SWEEP DIVIDER_TRACE from the
command line. Exit 77 (skipped) where no browser can start, except under CI."""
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
