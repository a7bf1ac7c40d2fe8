#!/usr/bin/env python3
"""Production records through torvex-cli and torvex-sim: a 50-chip run with faults injected by a
scenario against its own events; a run killed with SIGKILL mid-chip and run again; stores that
cannot be written stop the run before the programmer is opened; --no-records; offline downloads.

Usage: cli_records_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import csv
import datetime
import io
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
FIRMWARE = os.path.join(SAMPLES, "family-d.hex")  # a K2B4 image; K2B4 reports two calibrations
ISO8601 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
NOBODY = 65534
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def as_nobody():
    # Write protection stops no root, and CI runs the tests as root.
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def run(env, *args, timeout=120, ordinary_user=False):
    p = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=timeout,
                       preexec_fn=as_nobody if ordinary_user else None)
    return p.returncode, p.stdout, p.stderr


def events_of(text, kind):
    return [e for e in (json.loads(line) for line in text.splitlines() if line.startswith("{")) if e["event"] == kind]


def records(env, store, *args):
    code, out, err = run(env, "records", "--json", "--records", store, *args)
    check(f"records {' '.join(args)} reads {os.path.basename(store)}", code == 0, f"exit {code}: {err}")
    return json.loads(out) if code == 0 else []


def calibration_fields(c):
    return {k: c[k] for k in ("kind", "ok", "trim_code", "measured", "reference", "deviation", "unit")}


def integrity(store):
    with sqlite3.connect(store) as db:
        return db.execute("PRAGMA integrity_check").fetchone()[0]


def scenario(path, rules):
    with open(path, "w") as f:
        json.dump({"rules": rules}, f)
    return path


def start_sim(env, runtime, *args):
    sim = subprocess.Popen([SIM, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline and not any(n.startswith("torvex-sim-") for n in os.listdir(runtime)):
        time.sleep(0.02)
    return sim


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"))
    os.chdir(tmp)

    # --- 50 chips, some failed by the scenario: the records say what the run's events said ---
    # Whole answers of chosen runs replaced: a verify error, a failed oscillator calibration
    # (with its measurement), an OTP position already used.
    faults = {
        7: ["13 00 64", "13 00 16", "13 00 08"],
        19: ["13 00 64", "13 00 16", "13 00 14 7d 4e 20"],
        23: ["13 00 64", "13 00 1E 00 00 00 00 00 00 00 00 03"],
        41: ["13 00 64", "13 00 16", "13 00 08"],
    }
    faulty = scenario(os.path.join(tmp, "faults.json"),
                      [{"on": "SET_ZOL:1", "nth": n, "packets": p, "replace": True} for n, p in faults.items()])
    store = os.path.join(tmp, "run50.sqlite")
    code, out, err = run(env, "program", "--sim", "--scenario", faulty, "--chip", "K2B4", FIRMWARE, "--count", "50",
                         "--records", store, "--json", timeout=240)
    verdicts = events_of(out, "verdict")
    job = (events_of(out, "job") or [{}])[0]
    connected = (events_of(out, "connected") or [{}])[0]
    check("the 50-chip run ends with failures", code == 1 and len(verdicts) == 50,
          f"exit {code}, {len(verdicts)} verdicts: {err[-500:]}")
    check("the scenario failed the chips it names",
          [v["chip"] for v in verdicts if v["verdict"] != "ok"] == sorted(faults), str(verdicts)[:500])
    listed = records(env, store)
    check("50 records", len(listed) == 50, len(listed))
    for n, (v, r) in enumerate(zip(verdicts, listed), start=1):
        step = v["failing_step"] or {}
        cals = [calibration_fields(c) for c in events_of(out, "calibration") if c["chip"] == n]
        got = (r["verdict"], r["failing_status"], r["failing_gloss"], r["calibrations"])
        want = (v["verdict"], step.get("status"), step.get("gloss", ""), cals)
        check(f"chip {n}: verdict, failing step and calibrations as the run said", got == want, f"{got} vs {want}")
        check(f"chip {n}: duration as the run said", abs(r["duration_ms"] - v["duration_ms"]) <= 100,
              f"{r['duration_ms']} vs {v['duration_ms']}")
    check("the failed calibration is recorded as failed",
          any(not c["ok"] and c["measured"] is not None for c in listed[18]["calibrations"]), listed[18])
    first = listed[0] if listed else {}
    shared = {"kind": "program", "chip": "K2B4", "firmware_path": job.get("firmware"), "firmware_sha256": job.get("sha256"),
              "checksum": job.get("checksum"), "station": socket.gethostname(),
              "programmer": {"path": connected.get("programmer", {}).get("path"),
                             "serial": connected.get("programmer", {}).get("serial"),
                             "firmware": connected.get("firmware"),
                             "hardware_answered": connected.get("hardware_answered")},
              "uid_batch": 0xFFFFFFFF, "uid_increment": 0xFFFFFFFF}
    check("every record names the station, programmer and firmware of the run",
          all({k: r[k] for k in shared} == shared and ISO8601.match(r["started_at"]) for r in listed),
          f"{ {k: first.get(k) for k in shared} } vs {shared}; {first.get('started_at')}")
    check("the store is sound", integrity(store) == "ok")

    ok = sum(v["verdict"] == "ok" for v in verdicts)
    code, out, err = run(env, "records", "stats", "--json", "--records", store)
    stats = json.loads(out) if code == 0 else {}
    check("records stats --json: the yield", [(y["attempts"], y["ok"], y["refused"], y["yield"])
                                              for y in stats.get("yield", [])] == [(50, ok, 1, 100 * ok / 50)],
          out + err)
    by_step = {(f["status"], f["count"]) for f in stats.get("failures", [])}
    check("records stats --json: failures by step", by_step == {(0x08, 2), (0x14, 1), (0x1E, 1)}, out)
    code, out, _ = run(env, "records", "stats", "--records", store)
    check("records stats shows the yield", code == 0 and f"50 attempted, {ok} OK, 3 NG, 1 refused, 0 interrupted: "
          f"{100 * ok / 50:.1f}% yield" in out, out)
    check("records --verdict failed: the chips not OK",
          [r["id"] for r in records(env, store, "--verdict", "failed")] == [listed[n - 1]["id"] for n in sorted(faults)])
    code, out, _ = run(env, "records", "--csv", "--records", store)
    rows = list(csv.DictReader(io.StringIO(out)))
    check("records --csv: one row per record",
          code == 0 and [(r["id"], r["verdict"]) for r in rows] == [(str(r["id"]), r["verdict"]) for r in listed],
          out[:500])

    # --- offline downloads are their own kind, with the UID and count the programmer reports ---
    reported = scenario(os.path.join(tmp, "reported.json"), [
        {"on": "SET_ZOL:2", "packets": ["13 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 78 56 34 12 05 00 00 00"]}])
    store = os.path.join(tmp, "offline.sqlite")
    code, out, err = run(env, "program", "--sim", "--scenario", reported, "--chip", "K2B4", FIRMWARE, "--offline",
                         "--uid-batch", "12345600", "--uid-increment", "1", "--records", store)
    listed = records(env, store)
    got = [(r["kind"], r["verdict"], r["uid_batch"], r["uid_increment"], r["reported_uid"], r["reported_count"])
           for r in listed]
    check("an offline download is recorded as offline with its UIDs",
          code == 0 and got == [("offline", "ok", 0x12345600, 1, 0x12345678, 5)], f"exit {code}: {got} {err}")
    code, out, _ = run(env, "records", "stats", "--json", "--records", store)
    check("offline downloads make no yield", code == 0 and json.loads(out)["yield"] == [], out)

    # --- killed with SIGKILL mid-chip, then run again -----------------------------------------
    sim = start_sim(env, tmp, "--speed", "1")
    store = os.path.join(tmp, "killed.sqlite")
    try:
        run_args = [CLI, "program", "--chip", "K2B4", FIRMWARE, "--records", store, "--json"]
        killed = subprocess.Popen(run_args + ["--count", "100"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        seen, chip = [], 0
        deadline = time.time() + 60
        # Killed once chip 4 is under way: written as in flight, its verdict not yet come.
        for line in killed.stdout:
            e = json.loads(line)
            if e["event"] == "verdict":
                seen.append(e)
            if e["event"] == "chip":
                chip = e["chip"]
            if (chip == 4 and e["event"] == "progress") or time.time() > deadline:
                break
        killed.send_signal(signal.SIGKILL)
        killed.wait(timeout=10)
        check("killed while chip 4 was programmed", chip == 4 and [v["verdict"] for v in seen] == ["ok"] * 3,
              f"chip {chip}, verdicts {seen}")
        check("the killed run's store is sound", integrity(store) == "ok")
        listed = records(env, store)
        check("the confirmed chips and the one in flight", [r["verdict"] for r in listed] == ["ok"] * 3 + ["in_flight"],
              [r["verdict"] for r in listed])

        again = subprocess.run(run_args + ["--count", "2"], env=env, capture_output=True, text=True, timeout=120)
        check("the run again succeeds and says what it marked", again.returncode == 0
              and "1 attempt(s) of an earlier run were still in flight" in again.stderr,
              f"exit {again.returncode}: {again.stderr[-500:]}")
        check("the store is sound after the rerun", integrity(store) == "ok")
        listed = records(env, store)
        check("every confirmed chip once, the interrupted one marked",
              [r["verdict"] for r in listed] == ["ok"] * 3 + ["interrupted"] + ["ok"] * 2
              and len({r["id"] for r in listed}) == len(listed), [r["verdict"] for r in listed])
        code, out, _ = run(env, "records", "stats", "--json", "--records", store)
        y = json.loads(out)["yield"] if code == 0 else []
        check("the interrupted chip is left out of the yield",
              [(r["attempts"], r["ok"], r["interrupted"], r["yield"]) for r in y] == [(6, 5, 1, 100)], out)
    finally:
        sim.terminate()
        sim.wait(timeout=10)

    # --- stores that cannot be written: exit 4, and the programmer is never opened -------------
    plain = os.path.join(tmp, "plain.txt")
    with open(plain, "w") as f:
        f.write("not a directory")
    garbage = os.path.join(tmp, "garbage.sqlite")
    with open(garbage, "wb") as f:
        f.write(b"x" * 4096)
    newer = os.path.join(tmp, "newer.sqlite")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--records", newer)
    with sqlite3.connect(newer) as db:
        db.execute("INSERT INTO schema_version (version) VALUES (99)")
    # The station user's own store, write-protected; the run that meets it is that user's.
    own = os.path.join(tmp, "station-user")
    os.mkdir(own)
    read_only = os.path.join(own, "read-only.sqlite")
    run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--records", read_only)
    os.chmod(read_only, 0o444)
    if os.geteuid() == 0:
        os.chmod(tmp, 0o755)
        for path in (own, read_only):
            os.chown(path, NOBODY, NOBODY)
    unwritable = [
        # name, store, what the message says, needs an ordinary user (root passes permissions)
        ("a path below a regular file", os.path.join(plain, "records.sqlite"), "cannot open the record store", False),
        ("a file that is no database", garbage, "file is not a database", False),
        ("a store of a newer program", newer, "has schema version 99, newer than this program's", False),
        ("a read-only file", read_only, "the file is read-only", True),
    ]
    trace = os.path.join(own, "trace.jsonl")
    for name, where, says, ordinary_user in unwritable:
        code, out, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--records", where, "--trace", trace,
                             ordinary_user=ordinary_user)
        check(f"{name}: exit 4 before the programmer is opened",
              code == 4 and not os.path.exists(trace) and says in err and "nothing was programmed" in err,
              f"exit {code}: {out[-300:]} {err}")
    code, out, err = run(env, "records", "--json", "--records", read_only)
    check("a write-protected store can still be read", code == 0 and len(json.loads(out or "[]")) == 1,
          f"exit {code}: {err}")

    # --- stores `records` cannot read: one line naming what is wrong, exit 4, never a crash ------
    base = os.path.join(tmp, "base.sqlite")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--records", base)
    check("a store to craft from", code == 0, err)
    crafted = [
        # name, SQL run on a copy, what the line says
        ("text in an integer column", "UPDATE attempts SET owner_pid = 'abc'",
         'record 1: owner_pid holds "abc", not a whole number'),
        ("a UID beyond 32 bits", "UPDATE attempts SET uid_batch = 1099511627776",
         'record 1: uid_batch holds "1099511627776", out of range'),
        ("text in a calibration", "UPDATE calibrations SET deviation = 'n/a'",
         'a calibration of record 1: deviation holds "n/a", not a number'),
        ("a newer program's store", "INSERT INTO schema_version (version) VALUES (99)",
         "has schema version 99, newer than this program's 2"),
        ("a schema version that is no number", "INSERT INTO schema_version (version) VALUES ('2b')",
         'has no schema version this program knows ("2b")'),
    ]
    for n, (name, sql, says) in enumerate(crafted):
        store = os.path.join(tmp, f"crafted-{n}.sqlite")
        with open(base, "rb") as src, open(store, "wb") as dst:
            dst.write(src.read())
        with sqlite3.connect(store) as db:
            db.execute(sql)
        for args in (["records"], ["records", "stats"], ["records", "--json"]):
            code, out, err = run(env, *args, "--records", store)
            check(f"{name}: {' '.join(args)} exits 4 with one line", code == 4 and says in err
                  and len(err.strip().splitlines()) == 1 and out == "", f"exit {code}: {out[-300:]} {err}")

    # --- a password in the location: shown nowhere, warned about --------------------------------
    unreachable = "127.0.0.1:1/records"  # nothing listens on port 1
    located = [
        ("in the user info", f"postgresql://station:s3cret@{unreachable}", 4),
        ("percent-encoded", f"postgresql://station:s3%63ret@{unreachable}", 4),
        ("as a parameter", f"postgresql://station@{unreachable}?sslmode=disable&password=s3cret", 4),
        ("as the first parameter", f"postgresql://station@{unreachable}?password=s3cret", 4),
        ("in a URI libpq cannot parse", "postgresql://station:s3cret@[::1/records?password=s3cret", 4),
        ("as a keyword (read as a file name)", "host=127.0.0.1 port=1 password=s3cret", 0),
    ]
    for name, where, want in located:
        code, out, err = run(env, "records", "--records", where)
        check(f"a password {name}: exit {want}, warned, never shown",
              code == want and "s3cret" not in out + err and "***" in err
              and "carries a password" in err and ".pgpass" in err, f"exit {code}: {out} {err}")
    code, _, err = run(env, "records", "--records", f"postgresql://station@{unreachable}")
    check("no password: no warning", code == 4 and "carries a password" not in err, err)

    # --- --since and --chip ------------------------------------------------------------------------
    filtered = os.path.join(tmp, "filtered.sqlite")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--count", "5", "--records", filtered)
    check("a store to filter", code == 0, err)
    now = datetime.datetime.now().astimezone()
    midnight = now.replace(hour=0, minute=0, second=0, microsecond=0)
    started = {
        1: now - datetime.timedelta(days=30),
        2: now - datetime.timedelta(days=6, hours=12),
        3: midnight - datetime.timedelta(hours=12),  # yesterday noon
        4: now - datetime.timedelta(hours=23),
        5: now,
    }
    with sqlite3.connect(filtered) as db:
        for rid, when in started.items():
            db.execute("UPDATE attempts SET started_at = ? WHERE id = ?", (when.isoformat(timespec="seconds"), rid))
        db.execute("UPDATE attempts SET chip = 'M6A2' WHERE id IN (2, 5)")
    utc_hour_ago = (now - datetime.timedelta(hours=1, minutes=1)).astimezone(datetime.timezone.utc)

    def since(bound):
        return sorted(rid for rid, when in started.items() if when >= bound)

    for args, want in (
            (["--since", "today"], since(midnight)),
            (["--since", "yesterday"], since(midnight - datetime.timedelta(days=1))),
            (["--since", "24h"], since(now - datetime.timedelta(hours=24))),
            (["--since", "7d"], since(now - datetime.timedelta(days=7))),
            (["--since", (now - datetime.timedelta(days=10)).strftime("%Y-%m-%d")], [2, 3, 4, 5]),
            (["--since", utc_hour_ago.strftime("%Y-%m-%dT%H:%MZ")], [5]),
            (["--chip", "k2b4"], [1, 3, 4]),
            (["--chip", "M6A2", "--since", "7d"], [2, 5]),
    ):
        listed = records(env, filtered, *args)
        check(f"records {' '.join(args)}", [r["id"] for r in listed] == want, f"{[r['id'] for r in listed]} vs {want}")
    for args, says in (
            (["--since", "last week"], "--since takes a date or time"),
            (["--since", "2026-02-30"], "--since takes a date or time"),
            (["--since", "7x"], "--since takes a date or time"),
            (["--since", ""], "--since takes a date or time"),
            (["--chip", "NOSUCHCHIP"], "NOSUCHCHIP"),
    ):
        code, out, err = run(env, "records", "--records", filtered, *args)
        check(f"records {' '.join(args)}: exit 2", code == 2 and says in err and out == "", f"exit {code}: {out} {err}")

    # --- the default store, and --no-records ---------------------------------------------------
    default = os.path.join(tmp, "data", "torvex", "records.sqlite")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--no-records")
    check("--no-records writes no store", code == 0 and not os.path.exists(os.path.join(tmp, "data")),
          f"exit {code}: {err}")
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--no-records", "--records", default)
    check("--records with --no-records is bad input", code == 2 and not os.path.exists(default), err)
    code, _, err = run(env, "program", "--sim", "--chip", "K2B4", FIRMWARE)
    check("without --records the run records in the data directory",
          code == 0 and os.path.exists(default) and len(records(env, default)) == 1, f"exit {code}: {err}")

    # --- the PostgreSQL client is loaded only for a postgresql: store --------------------------
    # A file named libpq.so.5 that is no library, found first: a program that linked libpq would
    # not start at all; this one runs with SQLite and refuses only the PostgreSQL store, in one
    # line. (A missing library takes the same path.)
    broken = os.path.join(tmp, "broken-libpq")
    os.makedirs(broken)
    with open(os.path.join(broken, "libpq.so.5"), "w") as f:
        f.write("not a library\n")
    no_pq = dict(env, LD_LIBRARY_PATH=broken)
    code, out, err = run(no_pq, "--version")
    check("--version does not load libpq", code == 0 and out.startswith("torvex-cli "), f"exit {code}: {err}")
    sqlite_store = os.path.join(tmp, "without-libpq.sqlite")
    code, _, err = run(no_pq, "program", "--sim", "--chip", "K2B4", FIRMWARE, "--records", sqlite_store)
    check("an SQLite run does not load libpq", code == 0 and len(records(no_pq, sqlite_store)) == 1, f"exit {code}: {err}")
    for args in (["records"], ["program", "--sim", "--chip", "K2B4", FIRMWARE]):
        code, out, err = run(no_pq, *args, "--records", "postgresql://station@db.example/line")
        check(f"{args[0]} to PostgreSQL without a usable libpq: exit 4, one line",
              code == 4 and len(err.strip().splitlines()) == 1 and "PostgreSQL client library" in err and
              "libpq5" in err and "总次数" not in out, f"exit {code}: {out[-200:]} {err}")

    # --- every record names the build that wrote it --------------------------------------------
    code, version, _ = run(env, "--version")
    listed = records(env, sqlite_store)
    check("records carry the tool version",
          listed and all(r["tool_version"] == version.split()[1] for r in listed), listed[:1])

print(f"{sum(results)}/{len(results)} checks passed")
sys.exit(0 if results and all(results) else 1)
