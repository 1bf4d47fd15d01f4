// The divisors of a view cut into slices for the workers. With nothing to
// go on, the slices hold equal numbers of divisors, as divider_sweep cuts
// its work. Given what each slice of a coarser pass over the same view
// cost, they are cut so that each is to cost the same: the search's cost
// lies on a few lines of divisors, and an equal slice that holds one may
// cost far more than the others and be the last to finish.
import { size } from "./ranges.js";

// A share of the cost spread evenly over the range, so that no stretch
// goes without slices where the coarser pass saw little.
const EVEN_SHARE = 0.1;

// Positions within a range as fractions from 0 to 1: doubles, which are
// precise enough to place a cut.
const SCALE = 2n ** 52n;

function fractionAt(range, value) {
  return Number(((value - range.first) * SCALE) / size(range)) / Number(SCALE);
}

function valueAt(range, fraction) {
  return range.first + (BigInt(Math.floor(fraction * Number(SCALE))) * size(range)) / SCALE;
}

// Where each slice lay in its range and what it cost: [{ from, to, cost }]
// with from and to as fractions of the range.
export function profileOf(range, slices, costs) {
  return slices.map((s, i) => ({
    from: fractionAt(range, s.first),
    to: fractionAt(range, s.last + 1n),
    cost: costs[i],
  }));
}

// The fractions at which `parts` slices of equal cost meet.
function cutsByCost(profile, parts) {
  const measured = profile.reduce((sum, p) => sum + p.cost, 0);
  const even = measured > 0 ? (EVEN_SHARE * measured) / (1 - EVEN_SHARE) : 1;
  const pieces = profile.map((p) => ({ ...p, cost: p.cost + even * (p.to - p.from) }));
  const total = pieces.reduce((sum, p) => sum + p.cost, 0);
  const cuts = [];
  let before = 0, i = 0;
  for (let j = 1; j < parts; j++) {
    const target = (total * j) / parts;
    while (i < pieces.length - 1 && before + pieces[i].cost < target) {
      before += pieces[i].cost;
      i++;
    }
    const p = pieces[i];
    const into = p.cost > 0 ? Math.min(1, Math.max(0, (target - before) / p.cost)) : 0;
    cuts.push(p.from + into * (p.to - p.from));
  }
  return cuts;
}

// The range cut into at most `parts` slices, in order and without gaps:
// [{ first, last, digits }]. `profile` (from profileOf, over any range
// covering the same mantissas) may be null.
export function cutSlices(range, parts, profile) {
  const n = size(range) < BigInt(parts) ? Number(size(range)) : parts;
  const cuts = profile
    ? cutsByCost(profile, n).map((f) => valueAt(range, f))
    : Array.from({ length: n - 1 }, (_, j) => range.first + (size(range) * BigInt(j + 1)) / BigInt(n));
  const starts = [range.first];
  for (const start of cuts) {
    if (start > starts[starts.length - 1] && start <= range.last) {
      starts.push(start);
    }
  }
  return starts.map((first, i) => ({
    first,
    last: i + 1 < starts.length ? starts[i + 1] - 1n : range.last,
    digits: range.digits,
  }));
}
