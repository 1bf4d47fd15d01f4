// The search of a view on one worker per core. The divisors are cut into
// many slices that the workers take in turn; the cells they find add up.
// A new search stops the one still running: its workers are ended and
// new ones started, since a call into the module cannot be interrupted.
import { rangeText } from "./ranges.js";
import { cutSlices, profileOf } from "./slices.js";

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
  // onProgress(share). `profile`: what a coarser pass over the view cost
  // where, or null. Resolves with { totals, cells, profile } (BigInt
  // counts; this pass's own profile), or null when a newer search took
  // over.
  async function search(view, cells, onProgress, profile = null) {
    if (busy) {
      stop();
      settle?.(null);
    }
    busy = true;
    const mine = ++generation;
    // Slices of the divisors, of equal cost where a coarser pass tells it:
    // the pairs that cost most lie on a few lines, in a few cells, so a
    // cell may be cut between workers. Its counts add up here, and its
    // colour is found once they are whole.
    const ranges = cutSlices(view.divisors, count * 32, profile);
    const slices = ranges.map(rangeText);
    const costs = new Array(slices.length).fill(0);
    const totals = [0n, 0n, 0n, 0n];
    const found = new Map();
    let next = 0, done = 0, reported = -Infinity;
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
          resolve({ totals, cells: found, profile: profileOf(view.divisors, ranges, costs) });
        };
        w.worker.postMessage({ fills: list.map((c) => `${c.row} ${c.column} ${c.fault} ${c.endless}`),
                               dividends, divisors, cells });
      };
      const give = (w) => {
        if (next < slices.length) {
          const job = next++;
          w.worker.postMessage({ job, dividends, divisors, cells, slice: slices[job] });
        }
      };
      const take = (w) => (event) => {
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
        costs[m.job] = Number(lines[1]);
        for (const line of lines.slice(2)) {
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
        // The status line at most every 50 ms: the results of all the
        // workers come through this thread, and text set on each costs
        // as much as the rest of taking it in.
        const now = performance.now();
        if (now - reported >= 50) {
          reported = now;
          onProgress(done / slices.length);
        }
        if (done === slices.length) {
          colour(w);
        } else {
          give(w);
        }
      };
      Promise.all(workers.map((w) => w.ready)).then(() => {
        if (mine === generation) {
          // Each worker holds the slice it searches and the next two, so
          // that it seldom waits for the round trip of a message between
          // slices: one takes a few milliseconds when every core is busy.
          workers.forEach((w) => (w.worker.onmessage = take(w)));
          for (let held = 0; held < 3; held++) {
            workers.forEach(give);
          }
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
