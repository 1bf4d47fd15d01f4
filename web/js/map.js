// The map on the canvas: the cells in their colours, hex ticks on both
// axes, and the cell under a point.
import { axisCells, hex } from "./ranges.js";

export const PLOT = { left: 120, top: 16, size: 512 };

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

export function drawMap(canvas, view, cells, found) {
  const g = canvas.getContext("2d");
  const axes = mapAxes(view, cells);
  const { left, top, size: plot } = PLOT;
  g.fillStyle = "white";
  g.fillRect(0, 0, canvas.width, canvas.height);
  const cw = plot / axes.columns, ch = plot / axes.rows;
  // Each cell comes with its colour from the module, as divider_sweep
  // --map gives it.
  for (const c of found.values()) {
    if (!c.fill) {
      continue;
    }
    g.fillStyle = c.fill;
    const x0 = Math.floor(left + c.column * cw), x1 = Math.ceil(left + (c.column + 1) * cw);
    const y0 = Math.floor(top + (axes.rows - 1 - c.row) * ch), y1 = Math.ceil(top + (axes.rows - c.row) * ch);
    g.fillRect(x0, y0, Math.max(1, x1 - x0), Math.max(1, y1 - y0));
  }
  g.strokeStyle = "#999";
  g.strokeRect(left - 0.5, top - 0.5, plot + 1, plot + 1);
  g.fillStyle = "#222";
  g.font = "12px sans-serif";
  for (let k = 0; k <= 4; k++) {
    const xc = Math.floor((axes.columns * k) / 4), yc = Math.floor((axes.rows * k) / 4);
    const x = left + xc * cw, y = top + plot - yc * ch;
    const xv = k === 4 ? view.divisors.last : cellRange(view.divisors, axes.columnWidth, axes.columns, xc).first;
    const yv = k === 4 ? view.dividends.last : cellRange(view.dividends, axes.rowWidth, axes.rows, yc).first;
    g.fillRect(x, top + plot, 1, 6);
    g.fillRect(left - 6, y, 6, 1);
    g.textAlign = k === 0 ? "left" : k === 4 ? "right" : "center";
    g.fillText(hex(xv, view.divisors.digits), x, top + plot + 20);
    g.textAlign = "right";
    g.fillText(hex(yv, view.dividends.digits), left - 10, y + (k === 0 ? 0 : k === 4 ? 10 : 4));
  }
  g.textAlign = "center";
  g.fillText("divisor \u2192", left + plot / 2, top + plot + 40);
  g.save();
  g.translate(24, top + plot / 2);
  g.rotate(-Math.PI / 2);
  g.fillText("dividend \u2192", 0, 0);
  g.restore();
  canvas.dataset.plot = `${left} ${top} ${plot} ${plot}`;
  canvas.dataset.cells = `${axes.rows} ${axes.columns}`;
}

// The cell under canvas point (x, y), or null; and the point as fractions
// of the plot from its left and bottom.
export function cellAt(view, cells, x, y) {
  const axes = mapAxes(view, cells);
  const fx = (x - PLOT.left) / PLOT.size, fy = 1 - (y - PLOT.top) / PLOT.size;
  if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1) {
    return null;
  }
  return {
    row: Math.min(axes.rows - 1, Math.floor(fy * axes.rows)),
    column: Math.min(axes.columns - 1, Math.floor(fx * axes.columns)),
    fx,
    fy,
    axes,
  };
}

export function plotFraction(x, y) {
  return {
    fx: Math.min(1, Math.max(0, (x - PLOT.left) / PLOT.size)),
    fy: Math.min(1, Math.max(0, 1 - (y - PLOT.top) / PLOT.size)),
  };
}
