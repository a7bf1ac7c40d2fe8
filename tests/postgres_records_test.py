#!/usr/bin/env python3
"""The record store on a real PostgreSQL server: starts one in a temporary directory (as an
unprivileged user when run as root, since initdb refuses root), runs the store's contract tests
against it, then a production run of torvex-cli that records there and reads the records back.
The server is stopped whatever happens, a SIGKILL of this script included: a watchdog in its own
session outlives the script, stops the server and removes its directory. Exits 77 (skipped) only
when the server is not installed.

Usage: postgres_records_test.py RECORDS_TEST TORVEX_CLI SAMPLES_DIR
"""
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def server_bin():
    """The newest installed server's bin directory, or None."""
    found = glob.glob("/usr/lib/postgresql/*/bin/initdb")
    if not found:
        return None
    return os.path.dirname(max(found, key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_server(pg_ctl, data, as_user):
    stop = subprocess.run(as_user + [pg_ctl, "-D", data, "-m", "immediate", "-w", "stop"],
                          capture_output=True, text=True)
    pid_file = os.path.join(data, "postmaster.pid")
    if stop.returncode != 0 and os.path.exists(pid_file):
        with open(pid_file) as f:
            try:
                os.kill(int(f.readline()), signal.SIGKILL)
            except (ValueError, ProcessLookupError):
                pass


def watchdog(fd, top, pg_ctl, data, as_user):
    """Waits for the script to say it is done; its end of the pipe closing unsaid means the
    script was killed (a ctest time-out sends SIGKILL, which skips `finally`)."""
    if os.read(fd, 16) == b"done":
        return 0
    stop_server(pg_ctl, data, as_user)
    shutil.rmtree(top, ignore_errors=True)
    return 0


def start_watchdog(top, pg_ctl, data, as_user):
    """The write end of a pipe only this script holds; the watchdog has the read end."""
    read_end, write_end = os.pipe()
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "--watchdog", str(read_end), top, pg_ctl, data,
                      *as_user], pass_fds=(read_end,), start_new_session=True, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(read_end)
    return write_end


def stop_on_signals():
    # ctest's time-out and Ctrl-C end the script through `finally`, so the server goes too.
    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, leave)


def main():
    global RECORDS_TEST, CLI, SAMPLES
    RECORDS_TEST, CLI, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
    bindir = server_bin()
    if bindir is None:
        print("postgres_records: skipped: no PostgreSQL server installed (/usr/lib/postgresql/*/bin; "
              "scripts/setup installs the postgresql package)")
        return 77
    stop_on_signals()
    top = tempfile.mkdtemp(prefix="torvex-pg-")
    os.chmod(top, 0o755)  # the server's user must reach its directory
    base = os.path.join(top, "server")
    os.mkdir(base)
    as_user = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(base, nobody.pw_uid, nobody.pw_gid)
        as_user = ["runuser", "-u", "nobody", "--"]
    data, sockets, log = os.path.join(base, "data"), base, os.path.join(base, "server.log")
    port = free_port()
    pg_ctl = os.path.join(bindir, "pg_ctl")
    started = False
    done = start_watchdog(top, pg_ctl, data, as_user)
    try:
        subprocess.run(as_user + [os.path.join(bindir, "initdb"), "-D", data, "-A", "trust", "-U", "torvex",
                                  "-E", "UTF8", "--locale=C", "--no-sync"],
                       check=True, capture_output=True, text=True)
        # Only a Unix socket in our own directory: nothing else on the machine can collide or connect.
        options = f"-k {sockets} -p {port} -c listen_addresses='' -c fsync=off"
        started = True
        start = subprocess.run(as_user + [pg_ctl, "-D", data, "-l", log, "-w", "-t", "60", "-o", options, "start"],
                               capture_output=True, text=True)
        if start.returncode != 0:
            with open(log, errors="replace") as f:
                print(f"FAIL the server did not start: {start.stderr}\n{f.read()}")
            return 1
        client = ["-h", sockets, "-p", str(port), "-U", "torvex"]
        for db in ("torvex_contract", "torvex_cli"):
            subprocess.run([os.path.join(bindir, "createdb"), *client, db], check=True, capture_output=True, text=True)

        def uri(db):
            return f"postgresql:///{db}?host={sockets}&port={port}&user=torvex"

        # The store's contract, the same cases SQLite passes.
        env = dict(os.environ, TORVEX_TEST_POSTGRES=uri("torvex_contract"))
        p = subprocess.run([RECORDS_TEST, "--gtest_filter=Backends/*Postgres", "--gtest_brief=1"], env=env,
                           capture_output=True, text=True, timeout=120)
        passed = re.search(r"\[  PASSED  \] (\d+) test", p.stdout)
        listed = subprocess.run([RECORDS_TEST, "--gtest_list_tests", "--gtest_filter=Backends/*Sqlite"],
                                capture_output=True, text=True, timeout=60).stdout
        sqlite_cases = sum(1 for line in listed.splitlines() if line.startswith("  "))
        check("the store's contract holds on PostgreSQL, every case SQLite passes",
              p.returncode == 0 and "SKIPPED" not in p.stdout and passed and sqlite_cases > 0
              and int(passed.group(1)) == sqlite_cases,
              f"{sqlite_cases} SQLite cases\n" + p.stdout[-3000:] + p.stderr[-1000:])

        # A production run recording on the server, read back with `records`.
        runtime = os.path.join(top, "run")
        os.mkdir(runtime, 0o700)  # simulator sockets: this user's alone
        env = dict(os.environ, TORVEX_RUNTIME_DIR=runtime)
        where = uri("torvex_cli")
        firmware = os.path.join(SAMPLES, "family-d.hex")
        p = subprocess.run([CLI, "program", "--sim", "--chip", "K2B4", firmware, "--count", "3", "--records", where,
                            "--json"], env=env, capture_output=True, text=True, timeout=120)
        check("program --records postgresql:// runs", p.returncode == 0, f"exit {p.returncode}: {p.stderr[-1000:]}")
        events = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
        verdicts = [e["verdict"] for e in events if e["event"] == "verdict"]
        calibrations = [(e["chip"], e["kind"], e["trim_code"]) for e in events if e["event"] == "calibration"]
        p = subprocess.run([CLI, "records", "--json", "--records", where], env=env, capture_output=True, text=True,
                           timeout=60)
        check("records --json reads the server", p.returncode == 0, f"exit {p.returncode}: {p.stderr}")
        listed = json.loads(p.stdout) if p.returncode == 0 else []
        check("one record per chip with the run's verdicts", [r["verdict"] for r in listed] == verdicts == ["ok"] * 3,
              f"{[r['verdict'] for r in listed]} vs {verdicts}")
        recorded = [(n + 1, c["kind"], c["trim_code"]) for n, r in enumerate(listed) for c in r["calibrations"]]
        check("the calibrations are the run's", bool(calibrations) and recorded == calibrations,
              f"{recorded} vs {calibrations}")
        check("the records name the chip and the kind", all(r["chip"] == "K2B4" and r["kind"] == "program"
                                                            for r in listed), str(listed)[:500])
        p = subprocess.run([CLI, "records", "stats", "--json", "--records", where], env=env, capture_output=True,
                           text=True, timeout=60)
        stats = json.loads(p.stdout) if p.returncode == 0 else {}
        check("records stats gives the yield", [(y["attempts"], y["ok"], y["yield"]) for y in stats.get("yield", [])]
              == [(3, 3, 100)], p.stdout + p.stderr)
    finally:
        if started:
            stop_server(pg_ctl, data, as_user)
        shutil.rmtree(top, ignore_errors=True)
        os.write(done, b"done")
    print(f"{sum(results)}/{len(results)} checks passed")
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["--watchdog"]:
        sys.exit(watchdog(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:]))
    sys.exit(main())
