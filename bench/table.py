#!/usr/bin/env python3
"""The table of bench/compare: medians from the hyperfine exports, ratios and goals.

table.py ROWS.tsv JSON_DIR; a row is: case, label, json name, command name, role, goal, unit.
The role "ref" is what the case's ratios are taken against (the floor, or the small executable),
"subject" is ours and carries the goal, "other" is a tool a user might pick instead."""
import json
import statistics
import sys

rows_path, json_dir = sys.argv[1], sys.argv[2]
cache = {}


def median(name, command, unit):
    if name not in cache:
        cache[name] = {r["command"]: r for r in json.load(open(f"{json_dir}/{name}.json"))["results"]}
    result = cache[name][command]
    values = result["times"] if "times" in result else result["values"]
    scale = 1000.0 if "times" in result else 1.0
    return statistics.median(values) * scale, len(values)


rows = []
for line in open(rows_path):
    case, label, name, command, role, goal, unit = line.rstrip("\n").split("\t")
    value, runs = median(name, command, unit)
    # A goal is a ratio to the reference, or with a "+" an amount above it.
    rows.append(dict(case=case, label=label, role=role, goal=float(goal) if goal else None, unit=unit,
                     above=goal.startswith("+"), value=value, runs=runs))

refs = {(r["case"], r["unit"]): r["value"] for r in rows if r["role"] == "ref"}
subjects = {(r["case"], r["unit"]): r["value"] for r in rows if r["role"] == "subject"}

print("| case | tool | median | runs | x reference | x vardello | goal | result |")
print("| --- | --- | ---: | ---: | ---: | ---: | --- | --- |")
missed = 0
for r in rows:
    key = (r["case"], r["unit"])
    value = f"{r['value']:.2f} ms" if r["unit"] == "ms" else f"{r['value']:.1f} MB"
    ratio = r["value"] / refs[key] if key in refs else None
    ratio_text = "1.00 (ref)" if r["role"] == "ref" else (f"{ratio:.2f}" if ratio is not None else "")
    other = f"{r['value'] / subjects[key]:.2f}" if key in subjects and r["role"] != "subject" else ""
    goal = result = ""
    if r["goal"] is not None and ratio is not None:
        if r["above"]:
            goal = f"<= +{r['goal']:g} {r['unit']}"
            met = r["value"] - refs[key] <= r["goal"]
        else:
            goal = f"<= {r['goal']:g}x"
            met = ratio <= r["goal"]
        result = "met" if met else "MISSED"
        missed += not met
    print(f"| {r['case']} | {r['label']} | {value} | {r['runs']} | {ratio_text} | {other} | {goal} | {result} |")
print()
print(f"{missed} goal(s) missed" if missed else "every goal met")
