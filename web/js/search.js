// The search of a view on one worker per core. The divisors are cut into
// many slices that the workers take in turn; the cells they find add up.
// A new search stops the one still running: its workers are ended and
// new ones started, since a call into the module cannot be interrupted.
import { rangeText } from "./ranges.js";

export function createSearchPool(module, count) {
  let workers = [];
  let generation = 0;

  function start() {
    workers = [];
    for (let i = 0; i < count; i++) {
      const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
      const ready = new Promise((resolve) => {
        worker.onmessage = () => resolve();
      });
      worker.postMessage({ module });
      workers.push({ worker, ready });
    }
  }

  function stop() {
    for (const w of workers) {
      w.worker.terminate();
    }
    start();
  }

  start();
  let busy = false;
  let settle = null; // ends the running search's promise

  // Searches `view` (ranges at their digits) on a map of `cells` a side;
  // onProgress(share). Resolves with { totals, cells } (BigInt counts), or
  // null when a newer search took over.
  async function search(view, cells, onProgress) {
    if (busy) {
      stop();
      settle?.(null);
    }
    busy = true;
    const mine = ++generation;
    // Slices of equal numbers of divisors, as divider_sweep cuts its work:
    // the pairs that cost most lie on a few lines, in a few cells, so a
    // cell may be cut between workers. Its counts add up here, and its
    // colour is found once they are whole.
    const d = view.divisors;
    const size = d.last - d.first + 1n;
    const parts = size < BigInt(count * 32) ? Number(size) : count * 32;
    const slices = [];
    for (let i = 0; i < parts; i++) {
      const first = d.first + (size * BigInt(i)) / BigInt(parts);
      const last = d.first + (size * BigInt(i + 1)) / BigInt(parts) - 1n;
      slices.push(rangeText({ first, last, digits: d.digits }));
    }
    const totals = [0n, 0n, 0n, 0n];
    const found = new Map();
    let next = 0, done = 0;
    const dividends = rangeText(view.dividends), divisors = rangeText(view.divisors);
    const result = await new Promise((resolve, reject) => {
      settle = resolve;
      const colour = (w) => {
        const list = [...found.values()];
        w.worker.onmessage = (event) => {
          if (mine !== generation) {
            return;
          }
          if (event.data.error) {
            reject(new Error(event.data.error));
            return;
          }
          const fills = event.data.text.split("\n");
          list.forEach((c, i) => (c.fill = fills[i]));
          resolve({ totals, cells: found });
        };
        w.worker.postMessage({ fills: list.map((c) => `${c.row} ${c.column} ${c.fault} ${c.endless}`),
                               dividends, divisors, cells });
      };
      const give = (w) => {
        if (next >= slices.length) {
          return;
        }
        const job = next++;
        w.worker.onmessage = (event) => {
          if (mine !== generation) {
            return;
          }
          const m = event.data;
          if (m.error) {
            reject(new Error(m.error));
            return;
          }
          const lines = m.text.split("\n");
          lines[0].split(" ").forEach((v, i) => (totals[i] += BigInt(v)));
          for (const line of lines.slice(1)) {
            if (line) {
              const [row, column, fault, endless] = line.split(" ");
              const key = `${row} ${column}`;
              const c = found.get(key);
              if (c) {
                c.fault += BigInt(fault);
                c.endless += BigInt(endless);
              } else {
                found.set(key, { row: Number(row), column: Number(column), fault: BigInt(fault),
                                 endless: BigInt(endless), fill: "" });
              }
            }
          }
          done++;
          onProgress(done / slices.length);
          if (done === slices.length) {
            colour(w);
          } else {
            give(w);
          }
        };
        w.worker.postMessage({ job, dividends, divisors, cells, slice: slices[job] });
      };
      Promise.all(workers.map((w) => w.ready)).then(() => {
        if (mine === generation) {
          workers.forEach(give);
        }
      });
    }).catch((error) => ({ error }));
    if (mine !== generation || result === null) {
      return null;
    }
    busy = false;
    if (result.error) {
      throw result.error;
    }
    return result;
  }

  return { search, workers: count };
}
