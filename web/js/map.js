// The map: the cells of a view in their colours on a canvas whose backing
// store is its CSS size times the device's pixel ratio, round ticks on
// both axes as HTML labels beside it (crisp at any ratio, and boxes a test
// can measure), the chosen cell and pair marked on an overlay, and the
// cell under a point.
import { axisCells, atDigits } from "./ranges.js";
import { axisTicks } from "./ticks.js";

const FONT = "12px sans-serif";
const LINE = 16; // a label's height, with its gap

// The axes of a view's map: cells along each, and their widths.
export function mapAxes(view, cells) {
  const a = axisCells(view.dividends, cells), d = axisCells(view.divisors, cells);
  return { rows: a.cells, columns: d.cells, rowWidth: a.width, columnWidth: d.width };
}

export function cellRange(r, width, cells, i) {
  const first = r.first + width * BigInt(i);
  const last = i === cells - 1 ? r.last : first + width - 1n;
  return { first, last, digits: r.digits };
}

let measurer = null;
function textWidth(text) {
  measurer ??= document.createElement("canvas").getContext("2d");
  measurer.font = FONT;
  return Math.ceil(measurer.measureText(text).width);
}

// Where a range lies along another of the same real interval, as
// fractions 0 to 1 (clipped) of the axis; null when they do not meet.
function spanWithin(r, axis) {
  const at = atDigits(r, axis.digits);
  const n = Number(axis.last - axis.first + 1n);
  const lo = Number(at.first - axis.first) / n, hi = Number(at.last - axis.first + 1n) / n;
  if (hi <= 0 || lo >= 1) {
    return null;
  }
  return [Math.max(0, lo), Math.min(1, hi)];
}

// What a map on `canvas` draws into: the plot's box in CSS pixels, the
// ticks and the margins they need.
export function createMap(canvas, overlay, labels) {
  let geometry = null;
  let last = null; // { view, cells, found, marks } of the last draw

  // Sizes the canvases to `width` x `height` CSS pixels, their backing
  // stores to that times the pixel ratio, and lays out the plot with room
  // for the view's labels.
  function layout(view, width, height) {
    const ratio = window.devicePixelRatio || 1;
    for (const c of [canvas, overlay]) {
      c.style.width = `${width}px`;
      c.style.height = `${height}px`;
      c.width = Math.round(width * ratio);
      c.height = Math.round(height * ratio);
    }
    // The dividend labels' width sets the left margin: first guess the
    // plot's height, find the ticks, then fit.
    const top = 10, bottom = 2 * LINE + 20, right = 12;
    const guess = Math.max(40, height - top - bottom);
    const yTicks = axisTicks(view.dividends, guess, () => 2 * LINE);
    const yWidth = Math.max(0, ...yTicks.ticks.map((t) => textWidth(t.label)));
    const left = LINE + 8 + yWidth + 10;
    const plotWidth = Math.max(40, width - left - right);
    const plotHeight = Math.max(40, height - top - bottom);
    const size = Math.min(plotWidth, plotHeight);
    const xTicks = axisTicks(view.divisors, size, (t) => textWidth(t) + 14);
    const y = axisTicks(view.dividends, size, () => 2 * LINE);
    geometry = { left, top, right, bottom, size, width, height, ratio, xTicks, yTicks: y };
    canvas.dataset.plot = `${left} ${top} ${size} ${size}`;
    return geometry;
  }

  function drawLabels() {
    const { left, top, size, xTicks, yTicks } = geometry;
    const parts = [];
    const label = (text, cls, x, y, align) => {
      const span = document.createElement("span");
      span.className = cls;
      span.textContent = text;
      span.style.left = `${x}px`;
      span.style.top = `${y}px`;
      span.dataset.align = align;
      parts.push(span);
      return span;
    };
    for (const t of xTicks.ticks) {
      label(t.label, "tick-label x", left + t.at * size, top + size + 10, "center");
    }
    for (const t of yTicks.ticks) {
      label(t.label, "tick-label y", left - 8, top + (1 - t.at) * size, "right");
    }
    const xTitle = `divisor${xTicks.shared ? ` ${xTicks.shared}\u2026` : ""} \u2192`;
    const yTitle = `dividend${yTicks.shared ? ` ${yTicks.shared}\u2026` : ""} \u2192`;
    label(xTitle, "axis-title x", left + size / 2, top + size + 10 + LINE + 4, "center");
    label(yTitle, "axis-title y", 2, top + size / 2, "vertical");
    labels.replaceChildren(...parts);
    // Held inside the map's box: a label at an end moves in, never out.
    // Every size is read before any label moves: a read after a move lays
    // the page out again, once for each label.
    const sizes = parts.map((span) => [span.offsetWidth, span.offsetHeight]);
    parts.forEach((span, i) => {
      const [w, h] = sizes[i];
      if (span.dataset.align === "center") {
        const x = Math.min(Math.max(parseFloat(span.style.left) - w / 2, 0), geometry.width - w);
        span.style.left = `${x}px`;
      } else if (span.dataset.align === "right") {
        span.style.left = `${parseFloat(span.style.left) - w}px`;
        span.style.top = `${parseFloat(span.style.top) - h / 2}px`;
      }
    });
  }

  // Draws the cells (a Map of { row, column, fill }) of `view`.
  function draw(view, cells, found) {
    last = { view, cells, found, marks: last?.marks ?? null };
    const g = canvas.getContext("2d");
    const axes = mapAxes(view, cells);
    const { left, top, size, ratio } = geometry;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = "white";
    g.fillRect(0, 0, geometry.width, geometry.height);
    const cw = size / axes.columns, ch = size / axes.rows;
    // Each cell comes with its colour from the module, as divider_sweep
    // --map gives it. Edges are snapped to device pixels.
    const snap = (v) => Math.round(v * ratio) / ratio;
    for (const c of found.values()) {
      if (!c.fill) {
        continue;
      }
      g.fillStyle = c.fill;
      const x0 = snap(left + c.column * cw), x1 = snap(left + (c.column + 1) * cw);
      const y0 = snap(top + (axes.rows - 1 - c.row) * ch), y1 = snap(top + (axes.rows - c.row) * ch);
      g.fillRect(x0, y0, Math.max(1 / ratio, x1 - x0), Math.max(1 / ratio, y1 - y0));
    }
    g.strokeStyle = "#999";
    g.lineWidth = 1;
    g.strokeRect(left - 0.5, top - 0.5, size + 1, size + 1);
    g.fillStyle = "#222";
    for (const t of geometry.xTicks.ticks) {
      g.fillRect(left + t.at * size, top + size, 1, 5);
    }
    for (const t of geometry.yTicks.ticks) {
      g.fillRect(left - 5, top + (1 - t.at) * size, 5, 1);
    }
    drawLabels();
    canvas.dataset.cells = `${axes.rows} ${axes.columns}`;
    mark(last.marks);
  }

  // Marks the chosen cell ({ dividends, divisors } ranges) and pair
  // ({ dividend, divisor } values at their digits) where the view holds
  // them.
  function mark(marks) {
    if (last) {
      last.marks = marks;
    }
    const g = overlay.getContext("2d");
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, overlay.width, overlay.height);
    if (!marks || !last || !geometry) {
      overlay.dataset.marks = "";
      return;
    }
    const { left, top, size, ratio } = geometry;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const view = last.view;
    const shown = [];
    if (marks.cell) {
      const x = spanWithin(marks.cell.divisors, view.divisors), y = spanWithin(marks.cell.dividends, view.dividends);
      if (x && y) {
        g.strokeStyle = "#111";
        g.lineWidth = 2;
        const x0 = left + x[0] * size, x1 = left + x[1] * size;
        const y0 = top + (1 - y[1]) * size, y1 = top + (1 - y[0]) * size;
        g.strokeRect(x0 - 1, y0 - 1, Math.max(2, x1 - x0) + 2, Math.max(2, y1 - y0) + 2);
        shown.push("cell");
      }
    }
    if (marks.pair) {
      const x = spanWithin(marks.pair.divisor, view.divisors), y = spanWithin(marks.pair.dividend, view.dividends);
      if (x && y) {
        const cx = left + ((x[0] + x[1]) / 2) * size, cy = top + (1 - (y[0] + y[1]) / 2) * size;
        g.strokeStyle = "#0a7d32";
        g.lineWidth = 2;
        g.beginPath();
        g.arc(cx, cy, 6, 0, 2 * Math.PI);
        g.moveTo(cx - 10, cy);
        g.lineTo(cx + 10, cy);
        g.moveTo(cx, cy - 10);
        g.lineTo(cx, cy + 10);
        g.stroke();
        shown.push("pair");
      }
    }
    overlay.dataset.marks = shown.join(" ");
  }

  // The cell under CSS point (x, y) of the canvas, or null.
  function cellAt(view, cells, x, y) {
    if (!geometry) {
      return null;
    }
    const axes = mapAxes(view, cells);
    const f = fraction(x, y, false);
    if (f.fx < 0 || f.fx >= 1 || f.fy < 0 || f.fy >= 1) {
      return null;
    }
    return {
      row: Math.min(axes.rows - 1, Math.floor(f.fy * axes.rows)),
      column: Math.min(axes.columns - 1, Math.floor(f.fx * axes.columns)),
      axes,
    };
  }

  // The point as fractions of the plot from its left and from its bottom,
  // clamped to it unless `clamp` is false.
  function fraction(x, y, clamp = true) {
    const { left, top, size } = geometry;
    const fx = (x - left) / size, fy = 1 - (y - top) / size;
    return clamp ? { fx: Math.min(1, Math.max(0, fx)), fy: Math.min(1, Math.max(0, fy)) } : { fx, fy };
  }

  return { layout, draw, mark, cellAt, fraction, geometry: () => geometry, redraw: () => last && draw(last.view, last.cells, last.found) };
}
