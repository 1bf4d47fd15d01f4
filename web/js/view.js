// The view: a dividend range (y, upwards) and a divisor range (x, to the
// right), and the selected pair; how it reads from and writes to the URL
// hash, and how zoom and pan change it.
import { atDigits, parseRange, parseValue, rangeText, size, top } from "./ranges.js";

export const CELLS = 256; // the map's cells along each axis, at most
export const HOME = "#dividends=800000-ffffff&divisors=800000-ffffff";

// Gives { view } or { error } for a hash.
export function parseHash(hash) {
  const text = hash.replace(/^#/, "");
  const fields = new Map();
  for (const part of text.split("&")) {
    const eq = part.indexOf("=");
    if (eq < 0) {
      return { error: `"${part}" is not NAME=VALUE` };
    }
    const name = part.slice(0, eq), value = decodeURIComponent(part.slice(eq + 1));
    if (!["dividends", "divisors", "pair"].includes(name) || fields.has(name)) {
      return { error: `"${name}" is not a field of the view, or comes twice` };
    }
    fields.set(name, value);
  }
  const view = {};
  for (const name of ["dividends", "divisors"]) {
    if (!fields.has(name)) {
      return { error: `the view needs ${name}=FIRST-LAST` };
    }
    const r = parseRange(fields.get(name));
    if (!r) {
      return {
        error: `bad ${name} "${fields.get(name)}": expected FIRST or FIRST-LAST, 1 to 15 hex digits with the same number at both ends and FIRST <= LAST`,
      };
    }
    view[name] = r;
  }
  view.pair = null;
  if (fields.has("pair")) {
    const pair = parsePair(fields.get("pair"));
    if (pair.error) {
      return pair;
    }
    view.pair = pair.pair;
  }
  return { view };
}

// "DIVIDEND,DIVISOR", each 1 to 15 hex digits.
export function parsePair(text) {
  const parts = text.split(",");
  const values = parts.length === 2 ? parts.map((p) => parseValue(p.trim())) : [];
  if (values.length !== 2 || !values[0] || !values[1]) {
    return { error: `bad pair "${text}": expected DIVIDEND,DIVISOR, each 1 to 15 hex digits` };
  }
  return { pair: parts.map((p) => p.trim().toLowerCase()) };
}

export function hashOf(view) {
  let h = `#dividends=${rangeText(view.dividends)}&divisors=${rangeText(view.divisors)}`;
  if (view.pair) {
    h += `&pair=${view.pair[0]},${view.pair[1]}`;
  }
  return h;
}

// An axis narrowed or widened to `span` values with the value at fraction
// `at` (0 to 1) of the axis kept at that fraction, gaining digits while it
// has fewer values than cells; widened (`wider`), it loses them while it
// has 256 times more, so that a zoom out does not search ever more digits.
function rescale(r, span, at, wider = false) {
  let digits = r.digits;
  const n = size(r);
  const offset = (count) => BigInt(Math.min(Math.max(0, Math.floor(Number(count) * at)), Number(count) - 1));
  // The value under the point, and the point's place in the new span.
  let c = r.first + offset(n);
  while (span < BigInt(CELLS) && digits < 15) {
    digits += 1;
    span *= 16n;
    c = c * 16n + 8n;
  }
  while (wider && span >= 16n * BigInt(CELLS) * 16n && digits > 1 && span % 16n === 0n) {
    digits -= 1;
    span /= 16n;
    c /= 16n;
  }
  const limit = top(digits);
  if (span > limit + 1n) {
    span = limit + 1n;
  }
  let first = c - offset(span);
  if (first < 0n) {
    first = 0n;
  }
  if (first + span - 1n > limit) {
    first = limit - span + 1n;
  }
  return { first, last: first + span - 1n, digits };
}

// A range's size divided by `factor` (above 1: fewer values), at least 1.
function scaled(n, factor) {
  const span = factor >= 1 ? n / BigInt(Math.round(factor)) : n * BigInt(Math.round(1 / factor));
  if (!Number.isInteger(factor) && !Number.isInteger(1 / factor)) {
    const exact = (n * 1000000n) / BigInt(Math.max(1, Math.round(factor * 1000000)));
    return exact < 1n ? 1n : exact;
  }
  return span < 1n ? 1n : span;
}

// Zoom by `factor` (2: in, 0.5: out, or any other) about the point (fx,
// fy), fractions of the plot from its left and from its bottom: the value
// under the point stays under it.
export function zoom(view, factor, fx = 0.5, fy = 0.5) {
  const scale = (r, f) => rescale(r, scaled(size(r), factor), f, factor < 1);
  return { dividends: scale(view.dividends, fy), divisors: scale(view.divisors, fx), pair: view.pair };
}

// The rectangle between two points, fractions of the plot as above.
export function zoomTo(view, x0, y0, x1, y1) {
  const part = (r, a, b) => {
    const lo = Math.max(0, Math.min(a, b)), hi = Math.min(1, Math.max(a, b));
    const n = size(r);
    const span = BigInt(Math.max(1, Math.round(Number(n) * (hi - lo))));
    return rescale(r, span, (lo + hi) / 2);
  };
  return { dividends: part(view.dividends, y0, y1), divisors: part(view.divisors, x0, x1), pair: view.pair };
}

// Pan by fractions of the view (right and up are positive).
export function pan(view, dx, dy) {
  const shift = (r, f) => {
    const n = size(r);
    const by = BigInt(Math.round(Number(n) * f));
    let first = r.first + by;
    if (first < 0n) {
      first = 0n;
    }
    if (first + n - 1n > top(r.digits)) {
      first = top(r.digits) - n + 1n;
    }
    return { first, last: first + n - 1n, digits: r.digits };
  };
  return { dividends: shift(view.dividends, dy), divisors: shift(view.divisors, dx), pair: view.pair };
}

// The coarser views to draw first: the same rectangle with one and two
// digits fewer, while those still hold a map's worth of values.
export function coarseViews(view) {
  const out = [];
  for (const drop of [2, 1]) {
    const a = view.dividends.digits - drop, d = view.divisors.digits - drop;
    if (a >= 1 && d >= 1) {
      const coarse = { dividends: atDigits(view.dividends, a), divisors: atDigits(view.divisors, d) };
      if (size(coarse.dividends) >= 64n && size(coarse.divisors) >= 64n) {
        out.push(coarse);
      }
    }
  }
  return out;
}

