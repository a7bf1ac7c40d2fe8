#!/usr/bin/env python3
"""`records stats --plot`: torvex-cli has torvex-plot draw the statistics charts into a PNG, with
its own store and filters; bad output paths, a plot that fails and a missing torvex-plot are
each said with their exit status.

Usage: cli_plot_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
FIRMWARE = os.path.join(SAMPLES, "family-d.hex")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(env, *args, cli=CLI):
    p = subprocess.run([cli, *args], env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def png_size(path):
    """Width and height from the PNG's header, or None when it is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


with tempfile.TemporaryDirectory() as tmp:
    # No display: torvex-plot draws offscreen by itself.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(TORVEX_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"))
    os.chdir(tmp)
    store = os.path.join(tmp, "records.sqlite")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--count", "6", "--records", store)
    check("a run to plot", code == 0, err)

    # Each filter leaves out a chip of its own: another model, a day before --since, a failure.
    with sqlite3.connect(store) as db:
        ids = [row[0] for row in db.execute("SELECT id FROM attempts ORDER BY id")]
        db.execute("UPDATE attempts SET chip = 'K2C7' WHERE id = ?", (ids[1],))
        db.execute("UPDATE attempts SET started_at = '2019-12-31T23:59:59+00:00' WHERE id = ?", (ids[2],))
        db.execute("UPDATE attempts SET verdict = 'failed', failing_status = 8, failing_gloss = 'chip verify error' "
                   "WHERE id IN (?, ?)", (ids[3], ids[4]))
    filters = ["--chip", "K2B4", "--since", "2020-01-01", "--verdict", "ok"]
    code, out, err = run(env, "records", "stats", "--json", "--records", store, *filters)
    selected = json.loads(out) if code == 0 else {}
    check("the filters select the two chips left", [(y["attempts"], y["ok"]) for y in selected.get("yield", [])]
          == [(2, 2)], f"exit {code}: {out} {err}")

    def plot(name, where, *args):
        out = os.path.join(tmp, f"{name}.png")
        code, _, err = run(env, "records", "stats", "--records", where, "--plot", out, *args)
        check(f"{name}: exit 0 and a 1200x800 PNG", code == 0 and os.path.exists(out) and png_size(out) == (1200, 800),
              f"exit {code}: {err}")
        with open(out, "rb") as f:
            return f.read()

    everything = plot("all records", store)
    # The filtered charts are those of a store holding only what the filters select; with any one
    # filter dropped they are not.
    only = os.path.join(tmp, "only-selected.sqlite")
    with sqlite3.connect(store) as source, sqlite3.connect(only) as copy:
        source.backup(copy)  # the store keeps a write-ahead log: a file copy would miss the changes
    with sqlite3.connect(only) as db:
        db.execute("PRAGMA foreign_keys = ON")
        db.execute("DELETE FROM attempts WHERE NOT (chip = 'K2B4' AND started_at >= '2020-01-01' AND verdict = 'ok')")
    expected = plot("only the selected", only)
    check("the filtered charts are those of the selected records", plot("filtered", store, *filters) == expected)
    check("the unfiltered charts differ from them", everything != expected)
    for dropped in range(0, len(filters), 2):
        kept = filters[:dropped] + filters[dropped + 2:]
        check(f"without {filters[dropped]} the charts differ", plot(f"without {filters[dropped]}", store, *kept)
              != expected)

    bad = [
        ("an output in a missing directory", ["stats", "--plot", os.path.join(tmp, "none", "out.png")], "not a file in"),
        ("an output that is a directory", ["stats", "--plot", tmp], "not a file in"),
        ("--plot without stats", ["--plot", os.path.join(tmp, "list.png")], "goes with records stats"),
        ("--plot with --json", ["stats", "--json", "--plot", os.path.join(tmp, "json.png")], "goes with records stats"),
    ]
    for name, args, says in bad:
        code, out, err = run(env, "records", *args, "--records", store)
        check(f"{name}: exit 2, nothing drawn", code == 2 and says in err and not out, f"exit {code}: {err}")
    check("no stray PNG from bad input", not os.path.exists(os.path.join(tmp, "list.png")) and
          not os.path.exists(os.path.join(tmp, "json.png")))

    garbage = os.path.join(tmp, "garbage.sqlite")
    with open(garbage, "wb") as f:
        f.write(b"x" * 4096)
    out = os.path.join(tmp, "garbage.png")
    code, _, err = run(env, "records", "stats", "--records", garbage, "--plot", out)
    check("a store torvex-plot cannot read: exit 1, why, no PNG",
          code == 1 and "cannot read the records" in err and "torvex-plot failed" in err and not os.path.exists(out),
          f"exit {code}: {err}")

    alone = os.path.join(tmp, "alone")
    os.mkdir(alone)
    shutil.copy(CLI, alone)
    code, _, err = run(env, "records", "stats", "--records", store, "--plot", os.path.join(tmp, "alone.png"),
                       cli=os.path.join(alone, os.path.basename(CLI)))
    check("without torvex-plot beside it: exit 1 and says so", code == 1 and "not installed" in err, f"exit {code}: {err}")

print(f"{sum(results)}/{len(results)} checks passed")
sys.exit(0 if results and all(results) else 1)
