// The chosen cell's runs as rows of a table: each run's first dividend a
// button that traces it, and the run that holds the traced pair marked.

// "DIVIDENDS DIVISOR ITERATION POWER" lines as rows of `body`; `trace` is
// given the pair [dividend, divisor] of a run's button.
export function showRuns(body, text, trace) {
  body.replaceChildren();
  for (const line of text.split("\n").filter((l) => l)) {
    const tr = document.createElement("tr");
    if (line.startsWith("\u2026")) {
      const td = document.createElement("td");
      td.colSpan = 4;
      td.className = "note";
      td.textContent = line;
      tr.append(td);
      body.append(tr);
      continue;
    }
    const [dividends, divisor, iteration, power] = line.split(" ");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = dividends;
    button.setAttribute("aria-label", `trace dividend ${dividends.split("-")[0]} with divisor ${divisor}`);
    button.addEventListener("click", () => trace([dividends.split("-")[0], divisor]));
    const cells = [button, divisor, iteration, `2^\u2212${power}`].map((content) => {
      const td = document.createElement("td");
      td.append(content);
      return td;
    });
    tr.append(...cells);
    tr.dataset.dividends = dividends;
    tr.dataset.divisor = divisor;
    body.append(tr);
  }
  if (!body.children.length) {
    const tr = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = 4;
    td.className = "note";
    td.textContent = "no pair of this cell reaches the fault pattern";
    tr.append(td);
    body.append(tr);
  }
}

// The run of `body` that holds `pair` (or none) marked as chosen.
export function markChosenRun(body, pair) {
  for (const tr of body.children) {
    let on = false;
    if (pair && tr.dataset.divisor === pair[1]) {
      const [a, b = a] = tr.dataset.dividends.split("-");
      on = a.length === pair[0].length && BigInt(`0x${a}`) <= BigInt(`0x${pair[0]}`) && BigInt(`0x${pair[0]}`) <= BigInt(`0x${b}`);
    }
    tr.classList.toggle("chosen", on);
  }
}
