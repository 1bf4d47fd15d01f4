// The explorer page: the view in the URL hash, the map searched on all
// cores (or drawn at once from the views searched last), the chosen cell's
// runs and the trace of a pair.
import { compileExplorer, instantiateExplorer } from "./wasm.js";
import { createSearchPool } from "./search.js";
import { createViewCache } from "./cache.js";
import { CELLS, HOME, coarseViews, hashOf, pan, parseHash, parsePair, zoom, zoomTo } from "./view.js";
import { cellRange, createMap } from "./map.js";
import { attachGestures } from "./gestures.js";
import { grouped, groupedTitle } from "./format.js";
import { atDigits, parseValue, rangeText, size } from "./ranges.js";
import { markChosenRun, showRuns } from "./runs.js";
import { showTrace } from "./trace.js";

const $ = (id) => document.getElementById(id);
const canvas = $("map");
const map = createMap(canvas, $("overlay"), $("ticks"));
const cache = createViewCache();
let explorer = null;
let pool = null;
let shown = null; // the last good view: what the map shows or is searching
let found = new Map();
let complete = false;
let chosen = null; // the chosen cell: { dividends, divisors } ranges

function say(text, id = "message") {
  $(id).textContent = text;
  $(id).title = text;
}

function refuse(text, id = "message") {
  say(text, id);
  canvas.dataset.state = "error";
}

function sameRanges(a, b) {
  return a && b && rangeText(a.dividends) === rangeText(b.dividends) && rangeText(a.divisors) === rangeText(b.divisors);
}

function keyOf(view) {
  return `${rangeText(view.dividends)} ${rangeText(view.divisors)}`;
}

// A new view: a history entry, or with `replace` the current one changed
// (a wheel gesture's later steps), searched at once either way.
function go(view, replace = false) {
  if (replace) {
    history.replaceState(null, "", hashOf(view));
    onHash();
  } else {
    location.hash = hashOf(view);
  }
}

// The map's size: the width of its column; beside the panel, no taller
// than the window leaves below it, stacked, a square plot.
function fit(view) {
  const box = $("map-box");
  const width = Math.max(200, Math.floor(box.clientWidth));
  let height = width;
  if (window.innerWidth >= 1000) {
    const below = window.innerHeight - box.getBoundingClientRect().top - window.scrollY - $("controls").offsetHeight - 16;
    height = Math.max(260, Math.min(width, Math.floor(below)));
  }
  if (window.innerWidth < 1000) {
    // Stacked: as tall as the square plot that the width allows.
    const g = map.layout(view, width, height);
    height = width - g.left - g.right + g.top + g.bottom;
  }
  box.style.height = `${height}px`;
  map.layout(view, width, height);
}

function status(text) {
  $("progress").textContent = text;
}

function digitsText(view) {
  const a = view.dividends.digits, d = view.divisors.digits;
  return a === d ? `${a}-digit dividends and divisors` : `${a}-digit dividends and ${d}-digit divisors`;
}

function summaryText(view, searched, fault, endless) {
  return `dividends ${rangeText(view.dividends)}, divisors ${rangeText(view.divisors)}: ${grouped(fault)} of ${grouped(searched)} pairs reach the fault pattern, ${grouped(endless)} never end`;
}

function marks() {
  const pair = shown?.pair;
  const value = (text) => {
    const v = parseValue(text);
    return { first: v.value, last: v.value, digits: v.digits };
  };
  return { cell: chosen, pair: pair ? { dividend: value(pair[0]), divisor: value(pair[1]) } : null };
}

function showResult(view, result, seconds) {
  found = result.cells;
  const [searched, fault, , endless] = result.totals;
  $("summary").textContent = summaryText(view, searched, fault, endless);
  canvas.dataset.searchSeconds = seconds.toFixed(3);
  status(seconds === 0
    ? `Drawn from the views searched before: ${grouped(searched)} pairs of ${digitsText(view)}.`
    : `Searched ${grouped(searched)} pairs of ${digitsText(view)} in ${seconds.toFixed(2)} s on ${pool.workers} ${pool.workers === 1 ? "worker" : "workers"}.`);
  complete = true;
  canvas.dataset.state = "ready";
}

async function search(view) {
  shown = view;
  complete = false;
  canvas.dataset.state = "busy";
  if (!map.geometry()) {
    fit(view);
  }
  $("summary").textContent = `dividends ${rangeText(view.dividends)}, divisors ${rangeText(view.divisors)}: searching\u2026`;
  followView(view);
  const cached = cache.get(keyOf(view));
  if (cached) {
    fit(view);
    map.draw(view, CELLS, cached.cells);
    map.mark(marks());
    showResult(view, cached, 0);
    return;
  }
  // One progress over every pass, weighed by its pairs.
  const levels = [...coarseViews(view), view];
  const weight = levels.map((l) => Number(size(l.dividends)) * Number(size(l.divisors)));
  const total = weight.reduce((a, b) => a + b, 0);
  let before = 0;
  let profile = null; // where the pass before spent its time
  for (const [i, level] of levels.entries()) {
    const started = performance.now();
    const result = await pool.search(level, CELLS, (share) => {
      status(`Searching ${digitsText(view)}: ${Math.floor((100 * (before + share * weight[i])) / total)} %.`);
    }, profile);
    if (result === null || shown !== view) {
      return; // a newer view took over
    }
    profile = result.profile;
    before += weight[i];
    fit(level);
    map.draw(level, CELLS, result.cells);
    map.mark(marks());
    if (level === view) {
      cache.put(keyOf(view), { totals: result.totals, cells: result.cells });
      showResult(view, result, (performance.now() - started) / 1000);
    }
  }
}

function tracePair(pair) {
  if (!pair) {
    $("trace").textContent = "";
    return;
  }
  $("dividend-input").value = pair[0];
  $("divisor-input").value = pair[1];
  showTrace($("trace"), explorer.trace(pair[0], pair[1]));
}

async function onHash() {
  const parsed = parseHash(location.hash || HOME);
  if (parsed.error) {
    refuse(`${parsed.error}; the map still shows the last good view`);
    return;
  }
  say("");
  say("", "pair-message");
  const view = parsed.view;
  tracePair(view.pair);
  if (sameRanges(view, shown)) {
    shown.pair = view.pair;
    markChosenRun($("runs"), shown?.pair);
    map.mark(marks());
    if (canvas.dataset.state === "error") {
      canvas.dataset.state = complete ? "ready" : "busy";
    }
    return;
  }
  try {
    await search(view);
  } catch (error) {
    refuse(`the search failed: ${error.message}`);
  }
}

// A copy of the shown view, to derive the next one from.
function current() {
  return { ...shown };
}

// Whether range r meets range `axis`, each at its own digits.
function meets(r, axis) {
  const at = atDigits(r, axis.digits);
  return at.last >= axis.first && at.first <= axis.last;
}

// The cell panel follows the view: a chosen cell the view no longer holds
// is said to be out of view and its runs are cleared.
function followView(view) {
  if (!chosen || (meets(chosen.dividends, view.dividends) && meets(chosen.divisors, view.divisors))) {
    return;
  }
  $("cell-title").textContent = `The cell of dividends ${rangeText(chosen.dividends)}, divisors ${rangeText(chosen.divisors)} is out of view. Click a cell of the map.`;
  $("command").textContent = "";
  $("copy").hidden = true;
  $("runs").replaceChildren();
  chosen = null;
}

function showCell(c) {
  const view = shown;
  const a = cellRange(view.dividends, c.axes.rowWidth, c.axes.rows, c.row);
  const d = cellRange(view.divisors, c.axes.columnWidth, c.axes.columns, c.column);
  chosen = { dividends: a, divisors: d };
  const counts = found.get(`${c.row} ${c.column}`) || { fault: 0n, endless: 0n };
  $("cell-title").textContent = groupedTitle(explorer.title(rangeText(view.dividends), rangeText(view.divisors), CELLS, c.row, c.column, counts.fault, counts.endless));
  $("command").textContent = `divider_sweep ${rangeText(a)} ${rangeText(d)}`;
  $("copy").hidden = !navigator.clipboard;
  showRuns($("runs"), explorer.runs(rangeText(a), rangeText(d), 500), (pair) => go({ ...current(), pair }));
  markChosenRun($("runs"), shown?.pair);
  map.mark(marks());
}

function showHover(p, text) {
  const hover = $("hover");
  if (!p || !text) {
    hover.hidden = true;
    return;
  }
  hover.textContent = text;
  hover.hidden = false;
  const box = $("map-box").clientWidth;
  hover.style.left = `${Math.max(0, Math.min(p.x + 14, box - hover.offsetWidth))}px`;
  hover.style.top = `${p.y + 14}px`;
}

function hoverText(p) {
  if (!shown || !map.cellAt(shown, CELLS, p.x, p.y)) {
    return null;
  }
  if (!complete) {
    return "searching\u2026";
  }
  const c = map.cellAt(shown, CELLS, p.x, p.y);
  const counts = found.get(`${c.row} ${c.column}`) || { fault: 0n, endless: 0n };
  return groupedTitle(explorer.title(rangeText(shown.dividends), rangeText(shown.divisors), CELLS, c.row, c.column, counts.fault, counts.endless));
}

// The map's gestures: the wheel, pans, pinches, a shift-drawn rectangle,
// a tap on a cell, and the hover.
function wireGestures() {
  const overlay = $("overlay");
  const rectangle = (r) => {
    map.mark(marks());
    if (!r) {
      return;
    }
    const g = overlay.getContext("2d");
    g.strokeStyle = "#333";
    g.lineWidth = 1;
    g.setLineDash([4, 3]);
    g.strokeRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    g.setLineDash([]);
  };
  let lastZoom = 0;
  attachGestures(canvas, $("map-layers"), rectangle, {
    zoom(steps, x, y, first) {
      if (!shown) {
        return;
      }
      const f = map.fraction(x, y);
      // Later steps of one gesture change its history entry; one that
      // comes long after the last is a gesture of its own.
      const now = performance.now();
      const replace = !first && now - lastZoom < 1000;
      lastZoom = now;
      go(zoom(current(), 2 ** steps, f.fx, f.fy), replace);
    },
    pan(dx, dy) {
      if (shown) {
        const size = map.geometry().size;
        go(pan(current(), -dx / size, dy / size));
      }
    },
    pinch(scale, x, y, dx, dy) {
      if (!shown) {
        return;
      }
      const f = map.fraction(x, y), size = map.geometry().size;
      const zoomed = zoom(current(), scale, f.fx, f.fy);
      go(Math.abs(dx) + Math.abs(dy) > 2 ? pan(zoomed, -dx / (size * scale), dy / (size * scale)) : zoomed);
    },
    rectangle(x0, y0, x1, y1) {
      if (shown) {
        const f0 = map.fraction(x0, y0), f1 = map.fraction(x1, y1);
        go(zoomTo(current(), f0.fx, f0.fy, f1.fx, f1.fy));
      }
    },
    pick(x, y) {
      const c = shown ? map.cellAt(shown, CELLS, x, y) : null;
      if (c && complete) {
        showCell(c);
      } else if (c) {
        showHover({ x, y }, "searching\u2026");
      }
    },
    hover(p) {
      showHover(p, p && hoverText(p));
    },
  });
}

// The keys that zoom, pan and go home, where no field has the focus.
function wireKeys() {
  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLButtonElement || !shown) {
      return;
    }
    const moves = { ArrowLeft: [-0.25, 0], ArrowRight: [0.25, 0], ArrowUp: [0, 0.25], ArrowDown: [0, -0.25] };
    if (event.key === "+" || event.key === "=") {
      go(zoom(current(), 2));
    } else if (event.key === "-") {
      go(zoom(current(), 0.5));
    } else if (event.key === "0") {
      location.hash = HOME;
    } else if (moves[event.key]) {
      event.preventDefault();
      go(pan(current(), ...moves[event.key]));
    }
  });
}

// The buttons, the pair's form and the hash.
function wireControls() {
  $("zoom-in").addEventListener("click", () => shown && go(zoom(current(), 2)));
  $("zoom-out").addEventListener("click", () => shown && go(zoom(current(), 0.5)));
  $("reset").addEventListener("click", () => (location.hash = HOME));
  $("copy").addEventListener("click", () => {
    navigator.clipboard.writeText($("command").textContent).catch((error) => say(`cannot copy: ${error.message}`, "pair-message"));
  });
  $("pair-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const pair = parsePair(`${$("dividend-input").value},${$("divisor-input").value}`);
    if (pair.error) {
      refuse(pair.error, "pair-message");
      return;
    }
    say("", "pair-message");
    if (shown) {
      go({ ...current(), pair: pair.pair });
    }
  });
  window.addEventListener("hashchange", onHash);
}

// A new size or pixel ratio: laid out and drawn again, crisp.
function wireResize() {
  let width = $("map-box").clientWidth;
  new ResizeObserver(() => {
    const now = $("map-box").clientWidth;
    if (shown && now !== width) {
      width = now;
      fit(shown);
      map.redraw();
    }
  }).observe($("map-box"));
  const watchRatio = () => {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener(
      "change",
      () => {
        if (shown) {
          fit(shown);
          map.redraw();
        }
        watchRatio();
      },
      { once: true },
    );
  };
  watchRatio();
}

function wire() {
  wireGestures();
  wireKeys();
  wireControls();
  wireResize();
}

// The module with WebAssembly's 128-bit vectors, or, in a browser without
// them, the same code built without.
async function compileBest() {
  try {
    return await compileExplorer(new URL("../explorer.wasm", import.meta.url));
  } catch (error) {
    if (!(error instanceof WebAssembly.CompileError)) {
      throw error;
    }
    return compileExplorer(new URL("../explorer-scalar.wasm", import.meta.url));
  }
}

async function main() {
  try {
    const module = await compileBest();
    explorer = await instantiateExplorer(module);
    pool = createSearchPool(module, Math.max(1, navigator.hardwareConcurrency || 1));
  } catch (error) {
    refuse(`the explorer cannot start: ${error.message}`);
    return;
  }
  wire();
  if (!location.hash) {
    history.replaceState(null, "", HOME);
  }
  const first = parseHash(location.hash);
  if (first.error) {
    // Nothing good to keep yet: say why, and show the home view.
    say(`${first.error}; showing the whole 6-digit space`);
    const home = parseHash(HOME).view;
    await search(home);
    canvas.dataset.state = "error";
    return;
  }
  await onHash();
}

main();
