// The explorer's WebAssembly module: the project's own search, map cells
// and trace. A minimal WASI gives it standard input and output in memory.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export async function compileExplorer(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`cannot load ${url}: ${response.status}`);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// An instance with its own standard input (set before a call) and output.
export async function instantiateExplorer(module) {
  let memory = null;
  let input = new Uint8Array(0);
  let inputAt = 0;
  let output = [];
  const view = () => new DataView(memory.buffer);
  const bytes = () => new Uint8Array(memory.buffer);
  const wasi = {
    fd_write(fd, iovs, count, written) {
      let total = 0;
      for (let i = 0; i < count; i++) {
        const at = view().getUint32(iovs + 8 * i, true);
        const length = view().getUint32(iovs + 8 * i + 4, true);
        if (fd === 1) {
          output.push(bytes().slice(at, at + length));
        }
        total += length;
      }
      view().setUint32(written, total, true);
      return 0;
    },
    fd_read(fd, iovs, count, read) {
      let total = 0;
      for (let i = 0; i < count && fd === 0; i++) {
        const at = view().getUint32(iovs + 8 * i, true);
        const length = view().getUint32(iovs + 8 * i + 4, true);
        const n = Math.min(length, input.length - inputAt);
        bytes().set(input.subarray(inputAt, inputAt + n), at);
        inputAt += n;
        total += n;
        if (n < length) {
          break;
        }
      }
      view().setUint32(read, total, true);
      return 0;
    },
    fd_close() {
      return 0;
    },
    fd_seek() {
      return 70; // ESPIPE: the streams are not files
    },
  };
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi });
  memory = instance.exports.memory;
  instance.exports._initialize();
  const e = instance.exports;

  // Calls an entry point with its blank-separated arguments; gives its
  // text result, or throws with the module's message.
  function call(name, args) {
    const text = encoder.encode(args.join(" "));
    const at = e.explorer_arguments(text.length);
    bytes().set(text, at);
    const ok = e[name]();
    const result = decoder.decode(bytes().slice(e.explorer_result(), e.explorer_result() + e.explorer_result_size()));
    if (!ok) {
      throw new Error(result);
    }
    return result;
  }

  return {
    search(viewDividends, viewDivisors, size, slice) {
      return call("explorer_search", [viewDividends, viewDivisors, String(size), slice]);
    },
    // The fills of cells given as "ROW COLUMN FAULT ENDLESS", one a line.
    fills(viewDividends, viewDivisors, size, cells) {
      return call("explorer_fills", [viewDividends, viewDivisors, String(size), ...cells]);
    },
    title(dividends, divisors, size, row, column, fault, endless) {
      return call("explorer_title", [dividends, divisors, size, row, column, fault, endless].map(String));
    },
    runs(dividends, divisors, most) {
      return call("explorer_runs", [dividends, divisors, String(most)]);
    },
    // All that divider_trace writes with the two replies as its input.
    trace(dividend, divisor) {
      input = encoder.encode(`${dividend}\n${divisor}\n`);
      inputAt = 0;
      output = [];
      e.explorer_trace();
      let length = 0;
      for (const chunk of output) {
        length += chunk.length;
      }
      const all = new Uint8Array(length);
      let at = 0;
      for (const chunk of output) {
        all.set(chunk, at);
        at += chunk.length;
      }
      return decoder.decode(all);
    },
  };
}
