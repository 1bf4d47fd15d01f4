// The cells of the last views searched, so that back and forward draw a
// view at once. Bounded by the cells it holds, not by the views: the
// oldest views go first once the cells pass the bound.
export function createViewCache(mostCells = 400000) {
  const views = new Map(); // key -> { cells, totals, count }, oldest first
  let held = 0;
  return {
    get(key) {
      const entry = views.get(key);
      if (entry) {
        views.delete(key); // now the newest
        views.set(key, entry);
      }
      return entry ?? null;
    },
    put(key, result) {
      const count = result.cells.size + 1;
      if (views.has(key)) {
        held -= views.get(key).count;
        views.delete(key);
      }
      views.set(key, { ...result, count });
      held += count;
      for (const [oldest, entry] of views) {
        if (held <= mostCells || views.size === 1) {
          break;
        }
        views.delete(oldest);
        held -= entry.count;
      }
    },
    get size() {
      return views.size;
    },
  };
}
