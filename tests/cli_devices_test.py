#!/usr/bin/env python3
"""Choosing a programmer with torvex-cli when torvex-sim processes are running: the `devices`
listing, --device by index, serial number, node and full path, and the refusal to pick one of
several by itself.

Usage: cli_devices_test.py TORVEX_CLI TORVEX_SIM SAMPLES_DIR
The simulators run in a runtime directory of their own, so nothing else on the machine is seen.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from emulator import command  # noqa: E402

CLI, SIM, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
K2B4_SAMPLE = os.path.join(SAMPLES, "family-g.hex")
PREFIX = "\\\\?\\HID#VID_03EC&PID_0206"
HINT = "choose one with --device INDEX|SERIAL|NODE"
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(env, *args, timeout=60):
    p = subprocess.run(command(CLI, *args), env=env, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def start_sim(env, name, *args):
    """A torvex-sim called `name`, once its socket (or, on Windows, its port file) is there."""
    proc = subprocess.Popen(command(SIM, "--speed", "0", "--name", name, *args), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    socket = os.path.join(env["TORVEX_RUNTIME_DIR"], f"torvex-sim-{name}.sock")
    deadline = time.time() + 10
    while time.time() < deadline:
        if os.path.exists(socket):
            return proc
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    raise SystemExit(f"torvex-sim {name} did not come up")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)


def chosen(trace):
    """The device path the library opened, as its trace records it."""
    for line in open(trace, encoding="utf-8"):
        entry = json.loads(line)
        if entry.get("call") == "ZODAD_GetDevicePathNameNew":
            return entry["result"]
    return None


def programmed(out):
    return "芯片校验成功!" in out or "芯片烧录完成" in out or "芯片编程成功!" in out


with tempfile.TemporaryDirectory() as tmp:
    runtime = os.path.join(tmp, "run")
    env = dict(os.environ, TORVEX_RUNTIME_DIR=runtime)
    os.chdir(tmp)  # tq.log lands here

    # Nothing to list.
    code, out, err = run(env, "devices")
    check("devices without programmers exits 0", code == 0 and out == "", f"exit {code}: {out!r}")
    check("devices without programmers says so", "no programmer found" in err, err)
    code, out, err = run(env, "devices", "--json")
    check("devices --json without programmers is an empty list", code == 0 and json.loads(out) == [],
          f"exit {code}: {out!r}")
    code, _, err = run(env, "devices", "--all")
    check("devices with an unknown argument exits 2", code == 2, f"exit {code}: {err}")

    # Two simulators, each keeping its chips in a file of its own, so the one programmed shows.
    states = {name: os.path.join(tmp, f"{name}.json") for name in ("line-a", "line-b")}
    sims = {name: start_sim(env, name, "--state", states[name]) for name in states}
    nodes = {name: os.path.join(runtime, f"torvex-sim-{name}.sock") for name in states}
    paths = {name: f"{PREFIX}#SIM&{name}" for name in states}

    code, out, err = run(env, "devices")
    lines = out.splitlines()
    check("devices lists a heading and both simulators", code == 0 and len(lines) == 3, f"exit {code}: {out}{err}")
    for index, name in enumerate(states):
        line = lines[index + 1].split() if len(lines) == 3 else []
        check(f"devices line {index} shows {name}",
              line == [str(index), name, nodes[name], "firmware", "adc02015", "simulated", paths[name]], out)

    code, out, err = run(env, "devices", "--json")
    listed = json.loads(out) if code == 0 else None
    want = [{"index": i, "path": paths[n], "node": nodes[n], "serial": n, "simulated": True, "busy": False,
             "answered": True, "firmware": "adc02015", "hardware_answered": True} for i, n in enumerate(states)]
    check("devices --json describes both simulators", listed == want, f"exit {code}: {out}{err}")

    # --device in each of its forms picks that simulator and no other.
    forms = [
        ("index 0", "0", "line-a"),
        ("index 1", "1", "line-b"),
        ("serial number", "line-a", "line-a"),
        ("socket node", nodes["line-b"], "line-b"),
        ("full path", paths["line-a"], "line-a"),
    ]
    for what, spec, name in forms:
        trace = os.path.join(tmp, "trace.jsonl")
        code, out, err = run(env, "connect", "--wait", "0", "--device", spec, "--trace", trace)
        check(f"--device by {what} connects", code == 0 and "设备打开正常!" in out, f"exit {code}: {err}")
        check(f"--device by {what} opens {name}", code == 0 and chosen(trace) == paths[name],
              chosen(trace) if code == 0 else err)

    code, out, err = run(env, "connect", "--wait", "0", "--device", "line-c")
    check("an unknown --device exits 2 before connecting", code == 2 and "设备打开正常!" not in out, f"exit {code}")
    check("an unknown --device lists both", all(p in err for p in paths.values()) and HINT in err, err)

    # Without --device, every command that talks to a programmer refuses to choose.
    refusing = [
        ["program", "--chip", "K2B4", K2B4_SAMPLE],
        ["connect", "--wait", "0"],
        ["eeprom-read"],
        ["fw-update", K2B4_SAMPLE],
    ]
    for args in refusing:
        code, out, err = run(env, *args)
        check(f"{args[0]} with two programmers exits 2", code == 2, f"exit {code}: {out[-300:]} {err}")
        check(f"{args[0]} with two programmers lists both",
              all(p in err for p in paths.values()) and HINT in err and "设备打开正常!" not in out, err)
    check("the refused program touched no chip", not any(os.path.exists(s) for s in states.values()),
          [s for s in states.values() if os.path.exists(s)])

    # --device 1 programs the second simulator's chip, and only that one.
    code, out, err = run(env, "program", "--device", "1", "--chip", "K2B4", K2B4_SAMPLE)
    check("program --device 1 programs", code == 0 and programmed(out), f"exit {code}: {out[-400:]} {err}")
    check("program --device 1 programs the second simulator",
          os.path.exists(states["line-b"]) and not os.path.exists(states["line-a"]),
          {n: os.path.exists(s) for n, s in states.items()})

    # A programmer another host holds is listed as busy without being opened, and still counts:
    # which one a command would get must not depend on who holds what.
    holder = subprocess.Popen(command(CLI, "connect", "--wait", "20000", "--device", "line-a"), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = ""
    while "设备打开正常!" not in seen:
        line = holder.stdout.readline()
        if not line:
            break
        seen += line
    check("the holder connected to line-a", "设备打开正常!" in seen, seen)
    code, out, err = run(env, "devices", "--json")
    listed = json.loads(out) if code == 0 else []
    busy = [(d["serial"], d["busy"], d["answered"], d["firmware"]) for d in listed]
    check("devices shows the held one busy", busy == [("line-a", True, False, None), ("line-b", False, True, "adc02015")],
          busy)
    code, out, err = run(env, "devices")
    check("devices text says busy", code == 0 and "busy" in out.splitlines()[1], out)
    code, out, err = run(env, "program", "--chip", "K2B4", K2B4_SAMPLE)
    check("program refuses with one of two busy", code == 2 and HINT in err, f"exit {code}: {err}")
    holder.kill()
    holder.wait(timeout=10)

    # One simulator left: no --device needed.
    stop(sims.pop("line-a"))
    code, out, err = run(env, "program", "--chip", "K2B4", K2B4_SAMPLE)
    check("program with one programmer needs no --device", code == 0 and programmed(out),
          f"exit {code}: {out[-400:]} {err}")
    for proc in sims.values():
        stop(proc)

    # A simulator killed outright cleans nothing up. The command holding it, idle or waiting for a
    # chip's report, takes it as pulled out and exits 3 at once (long before its --wait); no
    # listing shows it after that, and a new simulator of that name is found again.
    held_back = os.path.join(tmp, "held-back.json")
    with open(held_back, "w") as f:
        f.write('{"rules": [{"on": "SET_ZOL:1", "delay_ms": 60000}]}')
    killed = [
        # name, command, the line that says it is under way, what the end must say
        ("idle", ["connect", "--wait", "60000"], "固件版本正确!", ["USB设备被拔出!"]),
        ("awaiting the report", ["program", "--chip", "K2B4", K2B4_SAMPLE, "--wait", "60000"], "下载完毕!",
         ["USB设备被拔出!", "烧录器连接已断开，烧录中止!", "link lost"]),
    ]
    for name, args, under_way, says in killed:
        doomed = start_sim(env, "doomed", "--scenario", held_back)
        holder = subprocess.Popen(command(CLI, *args, "--device", "doomed"), env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        seen = ""
        while under_way not in seen:
            line = holder.stdout.readline()
            if not line:
                break
            seen += line
        check(f"killed while {name}: under way first", under_way in seen, seen[-400:])
        doomed.kill()
        doomed.wait(timeout=10)
        try:
            rest, _ = holder.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            holder.kill()
            rest, _ = holder.communicate()
        seen += rest
        check(f"killed while {name}: exit 3", holder.returncode == 3, f"exit {holder.returncode}: {seen[-400:]}")
        check(f"killed while {name}: says so", all(s in seen for s in says) and "未收到烧录结果!" not in seen,
              repr(seen[-600:]))
        code, out, err = run(env, "devices", "--json")
        check(f"killed while {name}: not listed", code == 0 and json.loads(out) == [], f"exit {code}: {out}{err}")
        check(f"killed while {name}: its socket is cleared away",
              not os.path.exists(os.path.join(runtime, "torvex-sim-doomed.sock")), os.listdir(runtime))
    successor = start_sim(env, "doomed")
    code, out, err = run(env, "devices", "--json")
    check("a new simulator takes the killed one's name", code == 0 and [d["serial"] for d in json.loads(out)] == ["doomed"],
          f"exit {code}: {out}{err}")
    stop(successor)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
