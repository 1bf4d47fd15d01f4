// Numbers as people read them: decimal counts with thousands separators
// (hex values are left as they are).
export function grouped(value) {
  return value.toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// A title from the module, "RANGES: COUNTS…", with the counts grouped:
// after the colon only decimal counts stand.
export function groupedTitle(title) {
  const at = title.indexOf(": ");
  return at < 0 ? title : title.slice(0, at + 2) + title.slice(at + 2).replace(/\d{4,}/g, (d) => grouped(d));
}
