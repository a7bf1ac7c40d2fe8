#!/usr/bin/env python3
"""Programming jobs end to end through torvex-cli: every catalog model on its family's sample,
through the in-process simulator and through a torvex-sim process with the programmer's pacing;
production runs; the same OTP position twice; jobs whose last answer never comes; job
preparation without a programmer.

Usage: cli_program_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from chip_models import MODELS, listing_problems, programming_args, sample_path  # noqa: E402
from emulator import command  # noqa: E402

CLI, SIM, SAMPLES = (os.path.abspath(a) if a else "" for a in sys.argv[1:4])
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(env, *args, timeout=120):
    p = subprocess.run(command(CLI, *args), env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def sample(model):
    return sample_path(SAMPLES, model)


target = programming_args


def programmed(out):
    # The programmer's success report differs by transfer protocol.
    return "芯片校验成功!" in out or "芯片烧录完成" in out or "芯片编程成功!" in out


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)
    os.chdir(tmp)
    # The CLI lists the 38 models; the runs below go over the table's list, not the CLI's.
    listed = json.loads(subprocess.run(command(CLI, "chips", "--json"), capture_output=True, text=True).stdout)
    problems = listing_problems(listed)
    check("chips --json lists the 38 models", not problems, "; ".join(problems))

    # Job preparation alone.
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--json")
    job = json.loads(out)
    check("job prepares K2B4", code == 0 and job["ok"] and job["length"] == 0x2082 and job["thread"] == "SendImageThread",
          out)
    dump = os.path.join(tmp, "job.bin")
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--dump", dump)
    check("job --dump writes the length", code == 0 and os.path.getsize(dump) == 0x2082, out)
    check("job prints the checksum", "CKSUM: 0x" in out, out)
    code, out, err = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--voltage", "3.001")
    check("a voltage the window refuses is bad input", code == 2 and "--voltage: '3.001'" in err, err)
    code, out, err = run(env, "job", "--chip", "K2B4", os.path.join(tmp, "missing.hex"))
    check("missing firmware is bad input", code == 2 and "missing.hex does not exist" in err, err)
    code, _, _ = run(env, "job", "--chip", "K2B4")
    check("job without a file exits 2", code == 2)

    # Every model through the in-process simulator.
    for m in MODELS:
        code, out, err = run(env, "program", "--sim", "--chip", m, sample(m), *target(m))
        check(f"{m} programs in-process", code == 0 and programmed(out), f"exit {code}: {out[-400:]} {err}")

    # A production run: five chips, five OK.
    code, out, _ = run(env, "program", "--sim", "--chip", "K2B4", sample("K2B4"), "--count", "5")
    check("--count 5 ends 5/5/0", code == 0 and "总次数:5,OK:5,NG:0" in out, out[-400:])

    # The same OTP position twice on one chip is refused.
    code, out, _ = run(env, "program", "--sim", "--keep-chip", "--chip", "K2B4", sample("K2B4"), "--count", "2")
    check("second programming of the same position is refused", code == 1 and "不能再次烧录" in out, out[-400:])

    # Only the programmer's confirmation makes a job a success. When its last answer is lost or
    # garbled (a header the receiver does not decode), the job ends by itself after its time-out
    # (2000 ms with the in-process simulator, or --wait) with exit 3 and a line saying why.
    k2b4, s5v2 = sample("K2B4"), sample("S5V2")
    no_verdict, no_store = "未收到烧录结果!", "未收到脱机下载确认!"
    garbled = '"packets": ["13 00 64", "23 00 09"], "replace": true'
    unanswered = [
        # name, chip and arguments, trigger of the last answer, what happens to it, line, time-out
        ("whole image, answer dropped", ["--chip", "K2B4", k2b4], "SET_ZOL:1", '"drop": true', no_verdict, 2000),
        ("whole image, answer garbled", ["--chip", "K2B4", k2b4], "SET_ZOL:1", garbled, no_verdict, 2000),
        ("whole image, --wait", ["--chip", "K2B4", k2b4, "--wait", "300"], "SET_ZOL:1", '"drop": true', no_verdict,
         300),
        ("S5V2 pages, commit answer dropped", ["--chip", "S5V2", s5v2, "--target", "1"], "IAP:0x01", '"drop": true',
         no_verdict, 2000),
        ("S5V2 pages, commit answer garbled", ["--chip", "S5V2", s5v2, "--target", "1"], "IAP:0x01", garbled,
         no_verdict, 2000),
        ("S5V2 pages stored, answer dropped", ["--chip", "S5V2", s5v2, "--target", "4"], "IAP:0x02", '"drop": true',
         no_store, 2000),
        ("offline download, answer dropped", ["--chip", "K2B4", k2b4, "--offline"], "SET_ZOL:2", '"drop": true',
         no_store, 2000),
        ("offline download, answer garbled", ["--chip", "K2B4", k2b4, "--offline"], "SET_ZOL:2",
         '"packets": ["23 00 0D"], "replace": true', no_store, 2000),
    ]
    for name, args, trigger, fault, line, timeout_ms in unanswered:
        scenario = os.path.join(tmp, "unanswered.json")
        with open(scenario, "w") as f:
            f.write('{"rules": [{"on": "%s", %s}]}' % (trigger, fault))
        started = time.time()
        code, out, err = run(env, "program", "--sim", "--scenario", scenario, *args, timeout=60)
        elapsed = time.time() - started
        check(f"{name}: exit 3 with a reason", code == 3 and f"烧录器无应答，已等待{timeout_ms} ms，{line}" in out
              and "OK:1" not in out, f"exit {code}: {out[-400:]} {err}")
        check(f"{name}: ends after its time-out", timeout_ms / 1000 <= elapsed < timeout_ms / 1000 + 5,
              f"{elapsed:.1f} s")

    # Confirmed offline downloads still succeed.
    for name, args in [("offline download", ["--chip", "K2B4", k2b4, "--offline"]),
                       ("S5V2 pages stored", ["--chip", "S5V2", s5v2, "--target", "4"])]:
        code, out, err = run(env, "program", "--sim", *args)
        check(f"{name} is confirmed", code == 0 and "FLASH编程成功!" in out, f"exit {code}: {out[-400:]} {err}")

    # Every model through a torvex-sim process, with the programmer's own pacing (where one is
    # built). On Linux cli_events runs the same table with its event checks; here only for the
    # Windows build, which does not run cli_events.
    if not SIM:
        print("torvex-sim is not built for this system: its runs are left out")
    elif not os.environ.get("TORVEX_EMULATOR"):
        print("every model through torvex-sim: cli_events runs them, with their events checked")
    else:
        sim = subprocess.Popen(command(SIM, "--speed", "0"), env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and not any(n.startswith("torvex-sim-") for n in os.listdir(tmp)):
            time.sleep(0.02)
        try:
            for m in MODELS:
                code, out, err = run(env, "program", "--chip", m, sample(m), *target(m))
                state = "running" if sim.poll() is None else f"ended with {sim.returncode}"
                check(f"{m} programs through torvex-sim", code == 0 and programmed(out),
                      f"exit {code} (torvex-sim {state}): {out[-400:]} {err}")
        finally:
            sim.terminate()
            sim.wait(timeout=10)

    # Damaged HEX records: a wrong checksum, a character that is no hex digit. `program` refuses
    # the file before it connects (not even the trace starts) unless --accept-damaged; `job`
    # lists the records, and an accepted file gives the bytes it always gave.
    with open(sample("K2B4"), "rb") as f:
        lines = f.read().split(b"\r\n")
    wrong_sum = list(lines)
    wrong_sum[1] = wrong_sum[1][:-1] + (b"0" if wrong_sum[1][-1:] != b"0" else b"1")
    non_hex = list(lines)
    non_hex[2] = non_hex[2][:12] + b"G" + non_hex[2][13:]
    trace = os.path.join(tmp, "damaged-trace.jsonl")
    for name, content, line in (("wrong checksum", wrong_sum, 2), ("non-hex character", non_hex, 3)):
        path = os.path.join(tmp, name.replace(" ", "-") + ".hex")
        with open(path, "wb") as f:
            f.write(b"\r\n".join(content))
        code, out, err = run(env, "program", "--sim", "--chip", "K2B4", path, "--trace", trace)
        check(f"{name}: program refuses before connecting", code == 2 and not os.path.exists(trace) and out == ""
              and f"line {line}" in err and "--accept-damaged" in err, f"exit {code}: {out[-300:]} {err}")
        code, out, err = run(env, "program", "--sim", "--chip", "K2B4", path, "--accept-damaged")
        check(f"{name}: --accept-damaged programs it", code == 0 and programmed(out) and f"line {line}" in out,
              f"exit {code}: {out[-300:]} {err}")
        code, out, _ = run(env, "job", "--chip", "K2B4", path, "--json")
        job = json.loads(out)
        check(f"{name}: job --json lists the record and refuses", code == 2 and not job["ok"]
              and [w["line"] for w in job["warnings"]] == [line], out)
    code, out, _ = run(env, "job", "--chip", "K2B4", sample("K2B4"), "--json")
    check("a sound file has no warnings", code == 0 and json.loads(out)["warnings"] == [], out)
    sound_dump, accepted_dump = os.path.join(tmp, "sound.bin"), os.path.join(tmp, "accepted.bin")
    run(env, "job", "--chip", "K2B4", sample("K2B4"), "--dump", sound_dump)
    code, _, _ = run(env, "job", "--chip", "K2B4", os.path.join(tmp, "wrong-checksum.hex"), "--accept-damaged",
                     "--dump", accepted_dump)
    with open(sound_dump, "rb") as a, open(accepted_dump, "rb") as b:
        check("an accepted wrong checksum sends the same bytes", code == 0 and a.read() == b.read())

    # EEPROM data and factory information ride along with Q4T23 jobs. Files that cannot be read,
    # or that the chip does not take, are bad input before connecting; data that cannot be sent
    # fail the job.
    data = {"ee128.bin": bytes(range(128)), "ee300.bin": bytes(300), "user16.bin": b"U" * 16}
    for name, content in data.items():
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(content)
    q4 = ["--chip", "Q4T23", sample("Q4T23")]
    ee = ["--eeprom", os.path.join(tmp, "ee128.bin")]
    user = ["--user-data", os.path.join(tmp, "user16.bin")]
    for name, args, want, says in (
            ("both sent", q4 + ee + user, 0, "EEprom数据发送完毕!"),
            ("missing EEPROM file", q4 + ["--eeprom", os.path.join(tmp, "none.bin")], 2, "--eeprom: "),
            ("factory information from a directory", q4 + ["--user-data", tmp], 2, "--user-data: "),
            ("EEPROM data for a chip without", ["--chip", "K2B4", sample("K2B4")] + ee, 2, "no EEPROM data"),
            ("EEPROM file over 256 bytes", q4 + ["--eeprom", os.path.join(tmp, "ee300.bin")], 2,
             "at most 256 are allowed"),
            ("a voltage the job refuses: nothing is sent", q4 + ee + user + ["--voltage", "2"], 2,
             "--voltage: '2'")):
        if os.path.exists(trace):
            os.remove(trace)
        code, out, err = run(env, "program", "--sim", *args, "--trace", trace)
        problems = [] if code == want else [f"exit {code}, expected {want}"]
        if says not in out + err:
            problems.append(f"no {says!r}")
        if want == 2 and os.path.exists(trace):
            problems.append("the programmer was touched")
        if want != 0 and programmed(out):
            problems.append("a chip was programmed")
        check(f"riding along: {name}", not problems, "; ".join(problems) + f": {out[-300:]} {err}")

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
