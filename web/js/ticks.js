// Ticks of an axis at round values: multiples of a step m x 16^k (m = 1,
// 2, 4 or 8), the smallest step whose labels do not crowd each other. A
// label is the value's hex digits after the leading digits that the whole
// axis shares, which its title says once ("c5ff…"), so a 15-digit axis
// reads as a few digits; each label ends in zeros, since its value is a
// multiple of the step.
import { hex } from "./ranges.js";

// The leading hex digits that every value of the range shares.
export function sharedLeadingDigits(r) {
  const a = hex(r.first, r.digits), b = hex(r.last, r.digits);
  let n = 0;
  while (n < a.length - 1 && a[n] === b[n]) {
    n++;
  }
  return a.slice(0, n);
}

export function tickLabel(value, r, shared) {
  const text = hex(value, r.digits).slice(shared.length);
  return shared ? `\u2026${text}` : text;
}

// The ticks of range r over `pixels`, where a label of text t needs
// room(t) pixels from its neighbour's (a width along x, a height along y).
// Gives { shared, ticks: [{ value, at (0 to 1 along the axis), label }] }.
export function axisTicks(r, pixels, room) {
  const shared = sharedLeadingDigits(r);
  const n = r.last - r.first + 1n;
  const make = (step) => {
    const ticks = [];
    let v = ((r.first + step - 1n) / step) * step;
    for (; v <= r.last; v += step) {
      // A value stands at the middle of its own column of the axis.
      const at = (Number(v - r.first) + 0.5) / Number(n);
      ticks.push({ value: v, at, label: tickLabel(v, r, shared) });
    }
    return ticks;
  };
  // A single tick never crowds; none is left once the step passes the
  // range's values.
  for (let k = 0n; k < 16n; k++) {
    for (const m of [1n, 2n, 4n, 8n]) {
      const step = m << (4n * k);
      if (n / step > BigInt(Math.ceil(pixels))) {
        continue; // more ticks than pixels: they crowd
      }
      const ticks = make(step);
      const spacing = (Number(step) / Number(n)) * pixels;
      if (ticks.length <= 1 || ticks.every((t) => room(t.label) <= spacing)) {
        return { shared, ticks };
      }
    }
  }
  return { shared, ticks: [] };
}
