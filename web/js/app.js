// The explorer page: the view in the URL hash, the map searched on all
// cores, the cells' runs and the trace of a pair.
import { compileExplorer, instantiateExplorer } from "./wasm.js";
import { createSearchPool } from "./search.js";
import { CELLS, HOME, coarseViews, hashOf, pan, parseHash, parsePair, zoom, zoomTo } from "./view.js";
import { cellAt, cellRange, drawMap, plotFraction } from "./map.js";
import { rangeText } from "./ranges.js";
import { showTrace } from "./trace.js";

const $ = (id) => document.getElementById(id);
const canvas = $("map");
let explorer = null;
let pool = null;
let shown = null; // the last good view: what the map shows or is searching
let found = new Map();
let complete = false;

function say(text) {
  $("message").textContent = text;
}

function refuse(text) {
  say(text);
  canvas.dataset.state = "error";
}

function sameRanges(a, b) {
  return a && b && rangeText(a.dividends) === rangeText(b.dividends) && rangeText(a.divisors) === rangeText(b.divisors);
}

function go(view) {
  location.hash = hashOf(view);
}

async function search(view) {
  shown = view;
  complete = false;
  canvas.dataset.state = "busy";
  $("digits").textContent = `dividends ${view.dividends.digits} digits, divisors ${view.divisors.digits} digits`;
  for (const level of [...coarseViews(view), view]) {
    const digits = level.divisors.digits;
    const started = performance.now();
    const result = await pool.search(level, CELLS, (share) => {
      $("progress").textContent = `searching at ${digits} digits: ${Math.round(100 * share)} %`;
    });
    if (result === null || shown !== view) {
      return; // a newer view took over
    }
    drawMap(canvas, level, CELLS, result.cells);
    if (level === view) {
      found = result.cells;
      const [searched, fault, , endless] = result.totals;
      $("summary").textContent = explorer.title(rangeText(view.dividends), rangeText(view.divisors), 1, 0, 0, fault, endless);
      const seconds = (performance.now() - started) / 1000;
      canvas.dataset.searchSeconds = seconds.toFixed(3);
      $("progress").textContent = `${searched} pairs searched in ${seconds.toFixed(2)} s on ${pool.workers} workers`;
      complete = true;
      canvas.dataset.state = "ready";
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
  const view = parsed.view;
  tracePair(view.pair);
  if (sameRanges(view, shown)) {
    shown.pair = view.pair;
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

function point(event) {
  const box = canvas.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

function showCell(c) {
  const view = shown;
  const a = cellRange(view.dividends, c.axes.rowWidth, c.axes.rows, c.row);
  const d = cellRange(view.divisors, c.axes.columnWidth, c.axes.columns, c.column);
  const counts = found.get(`${c.row} ${c.column}`) || { fault: 0n, endless: 0n };
  $("cell-title").textContent = explorer.title(rangeText(view.dividends), rangeText(view.divisors), CELLS, c.row, c.column, counts.fault, counts.endless);
  $("command").textContent = `divider_sweep ${rangeText(a)} ${rangeText(d)}`;
  $("copy").hidden = !navigator.clipboard;
  const list = $("runs");
  list.replaceChildren();
  const text = explorer.runs(rangeText(a), rangeText(d), 500);
  for (const line of text.split("\n").filter((l) => l)) {
    const li = document.createElement("li");
    li.textContent = line;
    if (line.startsWith("\u2026")) {
      li.className = "note";
    } else {
      const [dividends, divisor] = line.split(" ");
      li.addEventListener("click", () => go({ ...current(), pair: [dividends.split("-")[0], divisor] }));
    }
    list.append(li);
  }
  if (!list.children.length) {
    const li = document.createElement("li");
    li.className = "note";
    li.textContent = "no pair of this cell reaches the fault pattern";
    list.append(li);
  }
}

function wire() {
  const overlay = $("overlay").getContext("2d");
  let drag = null;
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const p = point(event), f = plotFraction(p.x, p.y);
    go(zoom(current(), event.deltaY < 0 ? 2 : 0.5, f.fx, f.fy));
  }, { passive: false });
  canvas.addEventListener("mousedown", (event) => {
    drag = { start: point(event), rectangle: event.shiftKey };
  });
  window.addEventListener("mousemove", (event) => {
    const p = point(event);
    if (drag?.rectangle) {
      overlay.clearRect(0, 0, 660, 580);
      overlay.strokeStyle = "#333";
      overlay.setLineDash([4, 3]);
      overlay.strokeRect(drag.start.x, drag.start.y, p.x - drag.start.x, p.y - drag.start.y);
    }
    const hover = $("hover");
    const c = shown && complete && !drag ? cellAt(shown, CELLS, p.x, p.y) : null;
    if (!c || event.target !== canvas) {
      hover.hidden = true;
      return;
    }
    const counts = found.get(`${c.row} ${c.column}`) || { fault: 0n, endless: 0n };
    hover.textContent = explorer.title(rangeText(shown.dividends), rangeText(shown.divisors), CELLS, c.row, c.column, counts.fault, counts.endless);
    hover.style.left = `${Math.min(p.x + 14, 300)}px`;
    hover.style.top = `${p.y + 14}px`;
    hover.hidden = false;
  });
  window.addEventListener("mouseup", (event) => {
    if (!drag) {
      return;
    }
    const start = drag.start, end = point(event), rectangle = drag.rectangle;
    drag = null;
    overlay.clearRect(0, 0, 660, 580);
    const moved = Math.abs(end.x - start.x) + Math.abs(end.y - start.y) > 4;
    const f0 = plotFraction(start.x, start.y), f1 = plotFraction(end.x, end.y);
    if (!moved) {
      const c = shown && complete ? cellAt(shown, CELLS, end.x, end.y) : null;
      if (c) {
        showCell(c);
      }
    } else if (rectangle) {
      go(zoomTo(current(), f0.fx, f0.fy, f1.fx, f1.fy));
    } else {
      go(pan(current(), f0.fx - f1.fx, f0.fy - f1.fy));
    }
  });
  document.addEventListener("keydown", (event) => {
    if (event.target instanceof HTMLInputElement || !shown) {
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
  $("zoom-in").addEventListener("click", () => shown && go(zoom(current(), 2)));
  $("zoom-out").addEventListener("click", () => shown && go(zoom(current(), 0.5)));
  $("reset").addEventListener("click", () => (location.hash = HOME));
  $("copy").addEventListener("click", () => {
    navigator.clipboard.writeText($("command").textContent).catch((error) => say(`cannot copy: ${error.message}`));
  });
  $("pair-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const pair = parsePair(`${$("dividend-input").value},${$("divisor-input").value}`);
    if (pair.error) {
      refuse(pair.error);
      return;
    }
    say("");
    if (shown) {
      go({ ...current(), pair: pair.pair });
    }
  });
  window.addEventListener("hashchange", onHash);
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
