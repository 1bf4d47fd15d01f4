// A pair's trace as divider_trace writes it after its second prompt, with
// the two bytes whose sum is each iteration's estimate marked.

const PROMPT = "Enter divisor  mantissa in hex: ";

// What follows the second prompt in divider_trace's whole output.
export function afterSecondPrompt(output) {
  const at = output.indexOf(PROMPT);
  return at < 0 ? output : output.slice(at + PROMPT.length);
}

export function showTrace(element, output) {
  const text = afterSecondPrompt(output);
  const lines = text.split("\n");
  element.replaceChildren();
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const next = lines[i + 1] ?? "";
    const word = /^[01]{64}$/;
    if (word.test(line) && word.test(next)) {
      // The sum and carry lines of one iteration: their top bytes added,
      // the carry out dropped, are the estimate.
      const estimate = (parseInt(line.slice(0, 8), 2) + parseInt(next.slice(0, 8), 2)) & 255;
      const title = `estimate 0x${estimate.toString(16).padStart(2, "0").toUpperCase()}: the top bytes of sum and carry added`;
      for (const l of [line, next]) {
        const mark = document.createElement("mark");
        mark.textContent = l.slice(0, 8);
        mark.title = title;
        element.append(mark, l.slice(8) + "\n");
      }
      i++;
      continue;
    }
    element.append(line + (i + 1 < lines.length ? "\n" : ""));
  }
}
