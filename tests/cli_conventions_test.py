#!/usr/bin/env python3
"""torvex-cli conventions a line engineer scripts against: the version, help for every command,
one exit-code table, -q/-v, chip names in any letter case, the chips listing, completion
scripts and the man page, and every input checked before the programmer is opened.

Usage: cli_conventions_test.py TORVEX_CLI SAMPLES_DIR PROJECT_VERSION README
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CLI, SAMPLES, VERSION, README = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3],
                                 os.path.abspath(sys.argv[4]))
G = os.path.join(SAMPLES, "family-g.hex")
B = os.path.join(SAMPLES, "family-b.hex")
D = os.path.join(SAMPLES, "family-d.hex")
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def run(*args, env=None):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, env=env)


tmp = tempfile.TemporaryDirectory()
env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp.name)  # no simulator processes: nothing to find
os.chdir(tmp.name)

# name, arguments, exit code, text expected on stdout, text expected on stderr
cases = [
    ("lower-case model", ["job", "--chip", "k2b4", G, "--json"], 0, '"chip": "K2B4"', ""),
    ("stored name in mixed case", ["job", "--chip", "ChipK2b4", G, "--json"], 0, '"chip": "K2B4"', ""),
    ("decode with a lower-case model", ["decode", "--chip", "q4t23", B, "--json"], 0, "\"OTP_MODE:2K\"", ""),
    ("program with a lower-case model", ["program", "--sim", "--chip", "k2b4", G], 0, "总次数:1,OK:1,NG:0", ""),
    ("a typo suggests the nearest", ["job", "--chip", "K2B5", G], 2, "", "nearest: K2F5, K2B4"),
    ("a typo in a link command", ["connect", "--sim", "--chip", "q4t2"], 2, "", "Q4T23"),
    ("program needs --chip", ["program", "--sim", G], 2, "", "program needs --chip MODEL"),
    ("an unknown command", ["progam"], 2, "", "unknown command 'progam'"),
    ("an unknown option is one line on stderr", ["decode", "--chip", "K2B4", G, "--jsn"], 2, "", "'--jsn'"),
    ("-q and -v together", ["chips", "-q", "-v"], 2, "", "exclude each other"),
    ("completion for another shell", ["completion", "fish"], 2, "", "bash or zsh"),
]
for name, args, code, out_text, err_text in cases:
    p = run(*args, env=env)
    ok = p.returncode == code and out_text in p.stdout and err_text in p.stderr
    if code == 2:
        ok = ok and p.stdout == "" and len(p.stderr.strip().splitlines()) == 1
    check(name, ok, f"exit {p.returncode}, stdout {p.stdout[-300:]!r}, stderr {p.stderr[-300:]!r}")

# The version is project(VERSION), with the commit it was built from when built from a checkout.
p = run("--version", env=env)
check("--version", p.returncode == 0 and p.stderr == "" and
      re.fullmatch(rf"torvex-cli {re.escape(VERSION)}(\+g[0-9a-f]{{7,}})?\n", p.stdout) is not None,
      f"exit {p.returncode}, stdout {p.stdout!r}, stderr {p.stderr!r}")

# Help: every command the overview lists has its own, with its options, an example and the
# exit-code table, the same through `help COMMAND` and `COMMAND --help`.
overview = run("help").stdout
commands = re.findall(r"^  (\S+) ", overview.split("commands:\n")[1].split("\n\n")[0], re.M)
check("the overview lists the commands", {"program", "devices", "job", "completion"} <= set(commands), overview)
exit_table = re.findall(r"^  (\d+)\s+(.+)$", overview.split("exit codes")[1], re.M)
check("the overview has the exit codes 0 1 2 3 4 130", [c for c, _ in exit_table] == ["0", "1", "2", "3", "4", "130"],
      exit_table)
for command in commands:
    by_help = run("help", command)
    by_option = run(command, "--help")
    text = by_help.stdout
    problems = []
    if by_help.returncode != 0 or by_option.returncode != 0 or by_option.stdout != text:
        problems.append("help and --help differ or fail")
    if f"usage: torvex-cli {command}" not in text or f"example:\n  torvex-cli {command}" not in text:
        problems.append("no usage or example")
    if any(f"  {code}" not in text.split("exit codes")[1] for code, _ in exit_table):
        problems.append("no exit-code table")
    check(f"help {command}", not problems, "; ".join(problems) + f": {text[:300]!r}")
check("help for a command that is not there", run("help", "nosuch").returncode == 2)
for option in ("--chip MODEL", "--device DEV", "--count N", "--json", "-q, --quiet", "--save-settings", "--lang LANG"):
    check(f"program's help names {option}", option in run("help", "program").stdout)

# The README carries the same exit-code table.
with open(README, encoding="utf-8") as f:
    readme = f.read()
for code, meaning in exit_table:
    check(f"README exit code {code}", f"| {code} | {meaning} |" in readme, meaning)

# Output conventions: results on stdout with "\n" line ends only; -q keeps verdicts and results;
# -v adds the library calls on stderr.
p = run("program", "--sim", "--chip", "K2B4", G, "--count", "2")
check("program's stdout has no \\r", p.returncode == 0 and "\r" not in p.stdout, repr(p.stdout[-200:]))
check("program ends with the summary line", p.stdout.rstrip().splitlines()[-1]
      == "summary: 2 attempted, 2 OK, 0 NG, 0 refused", p.stdout[-300:])
p = run("program", "--sim", "--chip", "K2B4", G, "-q")
check("-q: only the verdict and the summary", p.returncode == 0 and p.stdout.splitlines()[0].startswith("chip 1: OK")
      and len(p.stdout.splitlines()) == 2 and p.stderr == "", repr(p.stdout) + repr(p.stderr))
p = run("eeprom-read", "--sim", "-q")
check("-q eeprom-read still prints the 256 bytes", p.returncode == 0 and len(p.stdout.splitlines()) == 16
      and p.stdout.startswith("00: "), p.stdout[:200])
p = run("program", "--sim", "--chip", "K2B4", G, "-v")
check("-v: the library calls on stderr", p.returncode == 0 and "ZODAD_OTP_SEND(" in p.stderr
      and "ZODAD_OTP_SEND" not in p.stdout and "packet 13 " in p.stderr, p.stderr[:300])

# chips: what a user chooses by; --json keeps the internal columns.
p = run("chips")
rows = {line.split()[0]: line.split() for line in p.stdout.splitlines()[1:]}
check("chips heading", p.stdout.split("\n")[0].split() == ["MODEL", "PROGRAM", "MEMORY", "EEPROM", "UID", "PINS",
                                                           "CHIP", "CODE"], p.stdout[:100])
for model, want in (("K2B4", ["8", "KiB", "OTP", "no", "yes", "-", "0x4AB4"]),
                    ("Q4T23", ["8", "KiB", "OTP", "yes", "yes", "18", "0x7C23"]),
                    ("Q4T35", ["32", "KiB", "MTP", "no", "-", "24", "0x7C35"]),
                    ("M6A2", ["16", "KiB/32", "KiB", "OTP", "no", "no", "-", "0x6DA2"]),
                    ("S5V2", ["from", "file", "MTP", "no", "yes", "-", "-"])):
    check(f"chips row {model}", rows.get(model, [])[1:] == want, rows.get(model))
listed = json.loads(run("chips", "--json").stdout)
first = listed[0]
check("chips --json keeps the internal columns and adds the user's",
      {"decoder", "loader", "thread", "slot", "chip_code", "program_bytes", "memory", "eeprom", "uid", "pins"}
      <= set(first), sorted(first))

# Completion scripts and the man page come from the same help texts.
p = run("completion", "bash")
script = os.path.join(tmp.name, "torvex-cli.bash")
with open(script, "w") as f:
    f.write(p.stdout)
syntax = subprocess.run(["bash", "-n", script], capture_output=True, text=True)
check("bash completion is valid bash", p.returncode == 0 and syntax.returncode == 0, syntax.stderr)
completed = subprocess.run(
    ["bash", "-c", f"source {script}; COMP_WORDS=(torvex-cli program --chi); COMP_CWORD=2; _torvex_cli; "
                   "echo ${COMPREPLY[@]}; COMP_WORDS=(torvex-cli program --chip K2); COMP_CWORD=3; _torvex_cli; "
                   "echo ${COMPREPLY[@]}; COMP_WORDS=(torvex-cli dev); COMP_CWORD=1; _torvex_cli; "
                   "echo ${COMPREPLY[@]}"],
    capture_output=True, text=True)
lines = completed.stdout.splitlines()
check("bash completes options, models and commands", len(lines) == 3 and lines[0] == "--chip"
      and set(lines[1].split()) == {"K2D3", "K2F5", "K2E8", "K2A1", "K2B4", "K2C7"} and lines[2] == "devices",
      completed.stdout + completed.stderr)
p = run("completion", "zsh")
check("zsh completion", p.returncode == 0 and p.stdout.startswith("#compdef torvex-cli")
      and "'--chip[" in p.stdout, p.stdout[:100])
# scripts/setup installs zsh, so a missing one fails here rather than quietly checking nothing.
check("zsh is installed", shutil.which("zsh") is not None, "run scripts/setup")
if shutil.which("zsh"):
    z = subprocess.run(["zsh", "-n", "/dev/stdin"], input=p.stdout, capture_output=True, text=True)
    check("zsh completion is valid zsh", z.returncode == 0, z.stderr)
p = run("help", "--man")
check("man page", p.returncode == 0 and p.stdout.startswith(".TH TORVEX-CLI 1")
      and ".SS \"program " in p.stdout and ".SH EXIT STATUS" in p.stdout, p.stdout[:200])

# Every input is checked before the programmer is opened: exit 2, one line naming the problem,
# and the trace file (written from the first library call) never created.
big = os.path.join(tmp.name, "ee300.bin")
with open(big, "wb") as f:
    f.write(bytes(300))
empty = os.path.join(tmp.name, "empty.hex")
open(empty, "w").close()
garbage = os.path.join(tmp.name, "garbage.hex")
with open(garbage, "w") as f:
    f.write("not a hex file\n")
missing = os.path.join(tmp.name, "missing.hex")
trace = os.path.join(tmp.name, "trace.jsonl")
k2b4 = ["--chip", "K2B4", G]
q4 = ["--chip", "Q4T23", B]
bad_inputs = [
    # name, arguments, text on stderr
    ("voltage below the range", k2b4 + ["--voltage", "2.5"], "--voltage: '2.5'"),
    ("voltage above the range", k2b4 + ["--voltage", "5.6"], "--voltage: '5.6'"),
    ("voltage not a number", k2b4 + ["--voltage", "4.5V"], "--voltage: '4.5V'"),
    ("AUTO for a chip without", k2b4 + ["--voltage", "AUTO"], "measured voltage only"),
    ("UID of nine digits", k2b4 + ["--uid-batch", "123456789"], "at most 8 digits"),
    ("UID not hex", k2b4 + ["--uid-increment", "12G4"], "--uid-increment: '12G4'"),
    ("clock the combo lacks", q4 + ["--clock", "4"], "--clock: 4 is out of range (0 to 3)"),
    ("clock -1", q4 + ["--clock", "-1"], "--clock: -1 is out of range"),
    ("firmware select the combo lacks", q4 + ["--firmware-select", "3"], "--firmware-select: 3 is out of range"),
    ("frequency the combo lacks", k2b4 + ["--freq", "9"], "--freq: 9 is out of range"),
    ("CKOE pin the chip lacks", q4 + ["--ckoe", "PD1"], "not a pin of Q4T23"),
    ("CKOE for a chip without pins", k2b4 + ["--ckoe", "PA0"], "no clock output choice"),
    ("count not a number", k2b4 + ["--count", "abc"], "--count: 'abc' is not a number"),
    ("count zero", k2b4 + ["--count", "0"], "--count: 0 is out of range"),
    ("firmware missing", ["--chip", "K2B4", missing], "missing.hex does not exist"),
    ("firmware empty", ["--chip", "K2B4", empty], "empty.hex is empty"),
    ("firmware a directory", ["--chip", "K2B4", tmp.name], "is a directory"),
    ("firmware not HEX", ["--chip", "K2B4", garbage], "the job is refused"),
    ("EEPROM data too large", q4 + ["--eeprom", big], "at most 256"),
    ("settings file mistyped", k2b4 + ["--settings", os.path.join(tmp.name, "TORVX.ini")], "does not exist"),
]
for name, args, says in bad_inputs:
    for link in (["--sim"], []):  # in-process simulator, and no programmer at all
        if os.path.exists(trace):
            os.remove(trace)
        p = run("program", *args, *link, "--trace", trace, env=env)
        where = "simulator" if link else "no programmer"
        check(f"{name} ({where})", p.returncode == 2 and says in p.stderr and p.stdout == ""
              and len(p.stderr.strip().splitlines()) == 1 and not os.path.exists(trace),
              f"exit {p.returncode}, stderr {p.stderr!r}")
# The same missing firmware is the same mistake for every command that reads one.
for command in (["decode", "--chip", "K2B4"], ["job", "--chip", "K2B4"], ["program", "--chip", "K2B4"]):
    p = run(*command, missing, env=env)
    check(f"{command[0]}: a missing firmware exits 2", p.returncode == 2 and "does not exist" in p.stderr, p.stderr)
# What the window takes is still taken, in the window's spelling or the user's.
for name, args in (("lower-case CKOE pin", q4 + ["--ckoe", "pb3"]),
                   ("AUTO in lower case on a long layout", ["--chip", "K2E8", D, "--voltage", "auto", "--hw-version"]),
                   ("0x before a UID", k2b4 + ["--uid-batch", "0x1234ABCD"])):
    p = run("job", *args)
    check(f"accepted: {name}", p.returncode == 0, p.stderr)

tmp.cleanup()
passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
