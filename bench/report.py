#!/usr/bin/env python3
"""Prints the table of `./run bench`: medians of the benchmark run and their ratios against the targets.

Usage: report.py RESULTS.json   (Google Benchmark JSON with median aggregates)
"""
import json
import re
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    medians = {}
    for run in data.get("benchmarks", []):
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run.get("run_name", run["name"])
        # One plain run (no repetitions) or the median of the repetitions.
        if run.get("run_type") == "aggregate" or name not in medians:
            medians[name] = run
    return data.get("context", {}), medians


def ns(run):
    """Real time per iteration in nanoseconds."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def fmt_time(value):
    if value is None:
        return "-"
    if value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.2f} µs"
    return f"{value:.0f} ns"


def fmt_rate(value):
    return "-" if value is None else f"{value / 1e3:.0f}k"


def verdict(ok):
    return "ok" if ok else "MISSED"


def ratio(value, target, better):
    """value with its target: better is 'high' (value >= target) or 'low' (value <= target)."""
    if value is None:
        return "-"
    ok = value >= target if better == "high" else value <= target
    sign = ">=" if better == "high" else "<="
    shown = f"{value:.2f}" if value < 10 else f"{value:.1f}"
    return f"{shown}x ({sign}{target:g} {verdict(ok)})"


def table(title, header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print(title)
    line = "  ".join(str(cell).ljust(width) for cell, width in zip(header, widths))
    print("  " + line)
    print("  " + "-" * len(line))
    for row in rows:
        print("  " + "  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)))
    print()


def main():
    context, runs = load(sys.argv[1])
    get = lambda name: runs.get(name)
    time_of = lambda name: ns(runs[name]) if name in runs else None

    # Rows in the order of the features (as kFeatures lists them), the 20 KB page first.
    order = ["page_20kb", "file_download_control", "anti_phishing", "personal_info_control", "internet_usage_control",
             "anti_malware", "web_site_control"]
    rank = lambda name: (order.index(name) if name in order else len(order), name)
    workloads = sorted((m.group(1) for name in runs for m in [re.match(r"fill/([^/]+)/engine$", name)] if m),
                       key=rank)

    load_average = context.get("load_avg")
    print(f"blockpage benchmarks on {context.get('num_cpus', '?')} CPUs, {context.get('date', '')}; medians of the "
          f"repetitions" + (f"; load average before the run {load_average[0]:.1f}" if load_average else ""))
    print()

    rows = []
    for w in workloads:
        engine, boost = time_of(f"fill/{w}/engine"), time_of(f"fill/{w}/boost")
        ctemplate, copy = time_of(f"fill/{w}/ctemplate"), time_of(f"fill/{w}/copy")
        rows.append([w, fmt_time(engine), fmt_time(boost), fmt_time(ctemplate), fmt_time(copy),
                     ratio(boost / engine if boost and engine else None, 50, "high"),
                     ratio(ctemplate / engine if ctemplate and engine else None, 1, "high"),
                     ratio(engine / copy if engine and copy else None, 4, "low")])
    table("The filling engine alone, one page, HTML escaping included (targets, set for the 20 KB page: 50x faster "
          "than Boost, faster than ctemplate, within 4x the copy)",
          ["page", "engine", "Boost", "ctemplate", "copy", "Boost/engine", "ctemplate/engine", "engine/copy"], rows)

    features = sorted((name.split("/", 1)[1] for name in runs if re.match(r"compose/[^/]+$", name)), key=rank)
    rows = []
    for f in features:
        compose, ctemplate = time_of(f"compose/{f}"), time_of(f"fill/{f}/ctemplate")
        rows.append([f, fmt_time(compose), fmt_time(ctemplate),
                     ratio(compose / ctemplate if compose and ctemplate else None, 2, "low")])
    plain, full = time_of("compose_without_timestamp/anti_phishing"), time_of("compose/anti_phishing")
    if plain is not None:
        rows.append(["anti_phishing, no timestamp", fmt_time(plain), fmt_time(time_of("fill/anti_phishing/ctemplate")),
                     f"(the timestamp path costs {fmt_time(full - plain)})" if full else "-"])
    table("ComposeNotificationHtml through the exports, reference host localizer and timestamp "
          "(target: within 2x ctemplate's render of the same page)",
          ["feature", "compose", "ctemplate", "compose/ctemplate"], rows)

    def thread_rows(prefix, names):
        counts = sorted({int(m.group(1)) for name in runs for m in [re.search(r"/threads:(\d+)$", name)]
                         if m and name.startswith(prefix)})
        result = []
        for n in names:
            rates = {}
            for count in counts:
                run = get(f"{prefix}{n}/real_time/threads:{count}") or get(f"{prefix}{n}/engine/real_time/threads:{count}")
                if run and "items_per_second" in run:
                    rates[count] = run["items_per_second"]
            if 1 not in rates:
                continue
            scaling = [rates[c] / (c * rates[1]) for c in counts if c in rates and c > 1]
            worst = min(scaling) if scaling else None
            at = lambda c: rates[c] / (c * rates[1]) if c in rates else None
            at_eight = at(8)
            result.append([n] + [fmt_rate(rates.get(c)) for c in counts] +
                          ["-" if at_eight is None else f"{at_eight:.2f}", ratio(at(counts[-1]), 0.8, "high"),
                           "-" if worst is None else f"{worst:.2f}"])
        return counts, result

    counts, rows = thread_rows("compose_threads/", features + ["anti_phishing_without_timestamp"])
    control_counts, control = thread_rows("fill_threads/", [w for w in workloads])
    _, counted = thread_rows("compose_threads/", ["anti_phishing_instrumented_host"])
    if rows:
        header = ["feature"] + [f"{c} thr" for c in counts] + ["scaling at 8", f"scaling at {counts[-1]}", "worst"]
        table("Pages per second on shared providers, through the exports on the host without instrumentation, each "
              "thread composing into its own page string (scaling = pages/s at N / (N x pages/s at 1); target 0.8); "
              "below, the engine alone on the same run, and the instrumented host that counts every call in shared "
              "counters",
              header, rows + [["engine alone: " + r[0]] + r[1:] for r in control] +
              [["instrumented host: anti_phishing"] + r[1:] for r in counted])

    rows = []
    for f in features:
        rows.append([f, fmt_time(time_of(f"get_provider/{f}"))])
    for kind in ("gif", "swf"):
        rows.append([f"ComposeBlockedResource {kind}", fmt_time(time_of(f"blocked_resource/{kind}"))])
    table("GetResponseProvider (template file, localizer, initialisation) and placeholders",
          ["call", "median"], rows)

    rows = []
    allocation_rank = lambda name: (name.startswith("allocations/engine_"), "timestamp" in name,
                                    rank(name.split("/", 1)[1].replace("engine_", "").split("/")[0]
                                         .replace("_reused_page", "")), "_reused_page" in name)
    for name in sorted((n for n in runs if n.startswith("allocations/")), key=allocation_rank):
        run = runs[name]
        what = name.split("/", 1)[1].split("/iterations")[0]
        heap = run.get("heap_per_page")
        rows.append([what, f"{heap:.2f}" if heap is not None else "-",
                     f"{run.get('new_per_page', 0):.2f}",
                     f"{run['host_allocator_per_page']:.2f}" if "host_allocator_per_page" in run else "-",
                     f"{run['trace_records_per_page']:.2f}" if "trace_records_per_page" in run else "-"])
    table("Allocations per composition, on the instrumented host (target: one, the page's own block, and none into "
          "a page string that is reused; none for tracing). Process heap = HeapAlloc of the module and the host; "
          "C++ new = operator new of module, host and runtime",
          ["what", "process heap", "C++ new", "host allocator", "trace records"], rows)


if __name__ == "__main__":
    main()
