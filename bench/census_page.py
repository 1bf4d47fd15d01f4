#!/usr/bin/env python3
"""docs/census.md from bench/census's rows and tables (see bench/census);
with --add-row ROW PAGE, PAGE with one more row (bench/census --count);
with --projection SAMPLES DIGITS SHARDS CORES PAGE, PAGE with a space's
projection (bench/census --project); with --add-space ROW TABLE PAGE, PAGE
with a space past its last, its row and its table (bench/census --slurm)."""
import datetime
import sys



def n(text):
    return f"{int(text):,}"


COUNT_NOTE = ("A row with --count lists no runs; its counts are those of the space's "
              "other rows, as `bench/census` checks.")
BY_ITERATION_NOTE = ("A row with --by-iteration lists no runs either (a space past 10 digits "
                     "lists more runs than a disk holds); its table below is the shards' "
                     "tables added up.")


def how_text(how):
    if how == "plain":
        return "one run"
    if how.startswith("count:"):
        return f"one run with --count, on {how.split(':')[1]} (it lists no runs)"
    parts = how.split(":")
    return ("Slurm array of " + n(parts[1]) + " shards" +
            (", cancelled and resumed (" + parts[2].split("-")[1] + " shards stopped)"
             if len(parts) > 2 else "") +
            (", with --by-iteration (it lists no runs)" if "by-iteration" in parts else "") +
            "".join(", stopped and taken up again " + times(int(p.split("-")[1]) - 1) +
                    " (the time between not counted)" for p in parts if p.startswith("parts-")
                    and int(p.split("-")[1]) > 1))


def times(k):
    return "once" if k == 1 else "twice" if k == 2 else f"{k} times"


def table_row(r):
    d, searched, fault, no_error, endless, runs, divisors, cpu_s, wall, how = r[:10]
    share = int(fault) / int(searched)
    listed = "–" if runs == "-" else None
    return (f"| {d} | {n(searched)} | {n(fault)} | {share:.3e} | {n(endless)} "
            f"| {listed or n(runs)} | {listed or n(divisors)} | {float(cpu_s):,.1f} "
            f"| {float(wall):,.1f} | {how_text(how)} |")


def command_lines(r):
    return [f"    # {r[0]} digits"] + ["    " + c for c in r[10].strip().split("; ")]


if sys.argv[1] == "--projection":
    # A space too large for the census yet, projected from a spread sample
    # of its shards: "K CPU_S WALL_S" a line. The section replaces the
    # space's projection before, else goes before the commands.
    samples_path, d, shards, cores, page_path = sys.argv[2:7]
    samples = [line.split() for line in open(samples_path) if line.strip()]
    cpu = [float(f[1]) for f in samples]
    mean = sum(cpu) / len(cpu)
    total = mean * int(shards)
    hours = total / int(cores) / 3600
    title = f"## The {d}-digit space, projected"
    section = [title, "",
               f"A projection, not a census row: {len(samples)} of the {int(shards):,} shards of "
               f"the {d}-digit space (`--shard K/{shards}`, K = "
               + ", ".join(f[0] for f in samples) +
               f"), each searched alone with `--count` on all {cores} cores by "
               f"`bench/census --project {d}` on {datetime.date.today().isoformat()}. A shard "
               f"took {min(cpu):,.1f} to {max(cpu):,.1f} CPU s, {mean:,.1f} on average, the "
               "cut's own cost included. All "
               f"{int(shards):,} shards: about {total:,.0f} CPU s, {hours:.1f} hours on "
               f"{cores} cores with every core busy"
               + (", within the 4 hours a run through the Slurm recipe may take on this machine."
                  if hours <= 4 else ", more than the 4 hours a run through the Slurm recipe may "
                  "take on this machine."), ""]
    page = open(page_path).read().split("\n")
    if title in page:
        start = page.index(title)
        end = next((i for i in range(start + 1, len(page)) if page[i].startswith("## ")), len(page))
        page[start:end] = section
    else:
        at = page.index("## The commands")
        page[at:at] = section
    print("\n".join(page), end="")
    sys.exit(0)

if sys.argv[1] == "--add-row":
    # One more row, bench/census --count's, put into the page as it is:
    # after the last row of its digits, and its command after theirs.
    row = open(sys.argv[2]).read().split(" ", 10)
    page = open(sys.argv[3]).read().split("\n")
    rows_at = [i for i, line in enumerate(page)
               if line.startswith(f"| {row[0]} | ") and line.count("|") == 11]
    commands_at = [i for i, line in enumerate(page) if line == f"    # {row[0]} digits"]
    if not rows_at or not commands_at:
        sys.exit(f"census_page: no {row[0]}-digit row on the page to add beside")
    # The same space searched again: its pairs, fault pairs and pairs that
    # never end must be the rows' before.
    before = [f.strip().replace(",", "") for f in page[rows_at[-1]].split("|")[1:-1]]
    if [before[1], before[2], before[4]] != [row[1], row[2], row[4]]:
        sys.exit(f"census_page: the {row[0]}-digit counts differ from the rows' before")
    end = commands_at[-1] + 1
    while end < len(page) and page[end].startswith("    ") and not page[end].startswith("    #"):
        end += 1
    page[end:end] = command_lines(row)
    page.insert(rows_at[-1] + 1, table_row(row))
    at = next(i for i, line in enumerate(page) if line.startswith("Where a space has two rows"))
    if COUNT_NOTE not in page[at]:
        page[at] += " " + COUNT_NOTE
    print("\n".join(page), end="")
    sys.exit(0)

if sys.argv[1] == "--add-space":
    # A space past the page's last, searched through the Slurm recipe with
    # --by-iteration: its row after the others, its commands after theirs,
    # its table after the others, and the projection it was run on held
    # against it.
    row = open(sys.argv[2]).read().split(" ", 10)
    table = [line.split() for line in open(sys.argv[3]).read().split("\n")[1:] if line.strip()]
    page = open(sys.argv[4]).read().split("\n")
    d = row[0]
    if any(line.startswith(f"| {d} | ") and line.count("|") == 11 for line in page):
        sys.exit(f"census_page: the page has a {d}-digit row already")
    if not table:
        sys.exit(f"census_page: no {d}-digit table")
    last_row = max(i for i, line in enumerate(page)
                   if line.startswith("| ") and line.count("|") == 11)
    page.insert(last_row + 1, table_row(row))
    page[0] = page[0].rsplit(" to ", 1)[0] + f" to {d} digits"
    at = next(i for i, line in enumerate(page) if line.startswith("Where a space has two rows"))
    if BY_ITERATION_NOTE not in page[at]:
        page[at] += " " + BY_ITERATION_NOTE
    title = f"## The {d}-digit space, projected"
    if title in page:
        at = page.index(title) + 2
        projected = float(page[at].split("about ")[1].split(" CPU s")[0].replace(",", ""))
        page[at] += (f" The whole space then took {float(row[7]):,.0f} CPU s and "
                     f"{float(row[8]) / 3600:.1f} hours through the Slurm recipe (its row above), "
                     f"{float(row[7]) / projected:.2f} × the projection.")
    at = page.index("## Fault pairs by iteration")
    while not page[at - 1].startswith("    "):
        at -= 1
    page[at:at] = command_lines(row)
    at = page.index("## Fault pairs by iteration") + 2
    page[at] += (f" The {d}-digit table is the shards' `--by-iteration` tables added up by "
                 "`cluster/join_shards.sh --by-iteration`.")
    while page and page[-1] == "":
        page.pop()
    page += ["", f"### {d} digits", "", "| iteration | power | pairs |", "|---|---|---|"]
    page += [f"| {i} | {p} | {n(c)} |" for i, p, c in table]
    print("\n".join(page))
    sys.exit(0)


rows_path, tables_path, cores, cpu = sys.argv[1:5]  # then, optionally, a note to add
rows = [line.split(" ", 10) for line in open(rows_path) if line.strip()]
tables = {}
current = None
for line in open(tables_path):
    fields = line.split()
    if len(fields) == 1:
        current = tables.setdefault(int(fields[0]), [])
    elif fields:
        current.append(fields)

digits = sorted({int(r[0]) for r in rows})
out = [f"# Census of the spaces from {digits[0]} to {digits[-1]} digits", ""]
out.append(
    "Every pair of mantissas from 1.0 up (the first hex digit 8 to f) at each number of "
    "digits, searched by `divider_sweep`, as printed by `bench/census` on "
    f"{datetime.date.today().isoformat()} on a machine with {cores} cores ({cpu}). "
    "Runs are the output's lines; divisors, those with fault pairs. CPU time is user + "
    "system of every process of the search; wall time, from the first start to the last end.")
out.append("")
out.append("| digits | pairs | fault pairs | share | never end | runs | divisors with faults "
           "| CPU s | wall s | how |")
out.append("|---|---|---|---|---|---|---|---|---|---|")
for r in rows:
    out.append(table_row(r))
out.append("")
out.append("Where a space has two rows it was searched both ways, and the shards joined "
           "are the plain run's output byte for byte." +
           (" " + COUNT_NOTE if any(r[9].startswith("count:") for r in rows) else ""))
if digits[-1] < 10:
    out.append("")
    out.append(f"Spaces of more than {digits[-1]} digits are not in this census yet: "
               "`bench/census 10` searches the 10-digit space through the Slurm recipe, "
               "about thirteen times as long as the 9-digit space.")
    if len(sys.argv) > 5:
        out.append("")
        out.append(open(sys.argv[5]).read().strip())
out.append("")
out.append("## The commands")
out.append("")
out.append("Each row was made by these commands (`bench/census` runs them all; the Slurm "
           "rows on a one-node Slurm started by `cluster/one_node_slurm.sh`):")
out.append("")
for r in rows:
    out.extend(command_lines(r))
out.append("")
out.append("## Fault pairs by iteration")
out.append("")
out.append("ITERATION and POWER as divider_trace prints them: a pair at iteration N has an "
           "error of one part in 2^POWER. Up to 8 digits `divider_sweep --by-iteration` gave "
           "each table, and it equals the one added up from the runs; from 9 digits on the "
           "table is added up from the runs.")
for d in sorted(tables):
    out.append("")
    out.append(f"### {d} digits")
    out.append("")
    out.append("| iteration | power | pairs |")
    out.append("|---|---|---|")
    for iteration, power, pairs in tables[d]:
        out.append(f"| {iteration} | {power} | {n(pairs)} |")
print("\n".join(out))
