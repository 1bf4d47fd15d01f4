// The divisors of a view cut into slices for the workers. With nothing to
// go on, the slices hold equal numbers of divisors, as divider_sweep cuts
// its work. Given what each slice of a coarser pass over the same view
// cost, they are cut so that each is to cost the same: the search's cost
// lies on a few lines of divisors, and an equal slice that holds one may
// cost far more than the others and be the last to finish.
import { size } from "./ranges.js";

// A tenth of the cost spread evenly over the range, so that no stretch goes
// without slices where the coarser pass saw little: the floor of each
// piece is a ninth of the mean cost.
const EVEN_DIVISOR = 9n;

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

// Pieces of about equal cost, at most `parts`, over buckets that tile a
// range ({ first, last, cost } with BigInts, the cost spread evenly within
// its bucket), with 1/(evenDivisor + 1) of the whole spread evenly over the
// buckets: the first value of each piece. divider_sweep's shard cut does
// the same in integers (equal_cost_cut); a table of cases holds the two to
// the same answers.
export function equalCostStarts(buckets, parts, evenDivisor) {
  const n = BigInt(buckets.length);
  const total = buckets.reduce((sum, b) => sum + b.cost, 0n);
  const floor = total / (evenDivisor * n) + 1n;
  const cum = [0n];
  for (const b of buckets) {
    cum.push(cum[cum.length - 1] + b.cost + floor);
  }
  const valueAtCost = (target) => {
    let i = 0;
    while (i + 1 < cum.length && cum[i + 1] <= target) {
      i++;
    }
    const b = buckets[i];
    return b.first + ((target - cum[i]) * (b.last - b.first + 1n)) / (cum[i + 1] - cum[i]);
  };
  const starts = [];
  let next = buckets[0].first;
  const end = buckets[buckets.length - 1].last + 1n;
  for (let j = 1n; j <= BigInt(parts); j++) {
    const at = j === BigInt(parts) ? end : valueAtCost((cum[cum.length - 1] * j) / BigInt(parts));
    const stop = at > next ? at : next;
    if (stop > next) {
      starts.push(next);
      next = stop;
    }
  }
  return starts;
}

// The profile's pieces as buckets of `range`: a coarser pass's slices
// placed on the range's own values, empty ones dropped. The costs are
// scaled up so that the cut's integer steps are far finer than a slice,
// where costs of a few units would cut in a few places only.
const COST_SCALE = 2n ** 40n;

function bucketsOf(range, profile) {
  return profile
    .map((p) => ({
      first: valueAt(range, p.from),
      last: valueAt(range, p.to) - 1n,
      cost: BigInt(Math.max(0, Math.round(p.cost))) * COST_SCALE,
    }))
    .filter((b) => b.first <= b.last);
}

// A pass that cost the same everywhere, or nothing, says nothing of where
// the cost lies.
function informative(profile) {
  return profile && profile.some((p) => p.cost !== profile[0].cost);
}

// The range cut into at most `parts` slices, in order and without gaps:
// [{ first, last, digits }]. `profile` (from profileOf, over any range
// covering the same mantissas) may be null.
export function cutSlices(range, parts, profile) {
  const n = size(range) < BigInt(parts) ? Number(size(range)) : parts;
  const buckets = informative(profile) ? bucketsOf(range, profile) : [];
  const starts = buckets.length
    ? equalCostStarts(buckets, n, EVEN_DIVISOR)
    : Array.from({ length: n }, (_, j) => range.first + (size(range) * BigInt(j)) / BigInt(n));
  const kept = [range.first];
  for (const start of starts) {
    if (start > kept[kept.length - 1] && start <= range.last) {
      kept.push(start);
    }
  }
  return kept.map((first, i) => ({
    first,
    last: i + 1 < kept.length ? kept[i + 1] - 1n : range.last,
    digits: range.digits,
  }));
}
