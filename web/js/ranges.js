// Ranges of mantissas as divider_sweep takes them: FIRST or FIRST-LAST,
// 1 to 15 hex digits, the same number at both ends, FIRST <= LAST. Values
// are BigInts: 15 digits need 60 bits.

const HEX = /^[0-9a-fA-F]{1,15}$/;

export function parseRange(text) {
  const parts = text.split("-");
  if (parts.length > 2) {
    return null;
  }
  const [a, b = a] = parts;
  if (!HEX.test(a) || !HEX.test(b) || a.length !== b.length) {
    return null;
  }
  const first = BigInt("0x" + a), last = BigInt("0x" + b);
  return first <= last ? { first, last, digits: a.length } : null;
}

export function parseValue(text) {
  return HEX.test(text) ? { value: BigInt("0x" + text), digits: text.length } : null;
}

export function hex(value, digits) {
  return value.toString(16).padStart(digits, "0");
}

export function rangeText(r) {
  return r.first === r.last ? hex(r.first, r.digits) : `${hex(r.first, r.digits)}-${hex(r.last, r.digits)}`;
}

export function size(r) {
  return r.last - r.first + 1n;
}

// The top of the digits' space.
export function top(digits) {
  return (1n << BigInt(4 * digits)) - 1n;
}

// The same real interval at other digits, rounded outwards.
export function atDigits(r, digits) {
  const shift = BigInt(4 * Math.abs(digits - r.digits));
  if (digits >= r.digits) {
    return { first: r.first << shift, last: ((r.last + 1n) << shift) - 1n, digits };
  }
  return { first: r.first >> shift, last: r.last >> shift, digits };
}

// The cells of an axis as divider_sweep --map cuts it: equal widths of
// ceil(n / most), the last one narrower.
export function axisCells(r, most) {
  const n = size(r);
  const width = (n + BigInt(most) - 1n) / BigInt(most);
  const cells = Number((n + width - 1n) / width);
  return { width, cells };
}
