// One search worker: its own instance of the module, searching the slices
// of divisors it is given and sending back the cells it found, or the
// colours of the cells once their counts are whole.
import { instantiateExplorer } from "./wasm.js";

let explorer = null;

self.onmessage = async (event) => {
  const m = event.data;
  if (m.module) {
    explorer = await instantiateExplorer(m.module);
    self.postMessage({ ready: true });
    return;
  }
  try {
    const text = m.fills
      ? explorer.fills(m.dividends, m.divisors, m.cells, m.fills)
      : explorer.search(m.dividends, m.divisors, m.cells, m.slice);
    self.postMessage({ job: m.job, text });
  } catch (error) {
    self.postMessage({ job: m.job, error: String(error.message || error) });
  }
};
