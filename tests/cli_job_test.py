#!/usr/bin/env python3
"""Jobs as the window prepares them: `torvex-cli job --dump` without inputs, and from settings
files, must give the header bytes the window sends after start-up with the chip selected. The
expected values are worked out by hand from the pages' start-up values and the selection rules,
not read from the code.

Usage: cli_job_test.py TORVEX_CLI SAMPLES_DIR
"""
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from emulator import command  # noqa: E402

CLI, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:3])
# Sample file per decoder instance.
FAMILY = {1: "f", 2: "g", 3: "d", 4: "a", 5: "a", 6: "a", 7: "a", 8: "h", 9: "d", 10: "d", 11: "a", 12: "b",
          13: "b", 14: "a", 15: "a", 16: "c", 17: "d", 18: "d", 19: "e"}
results = []

FFFF32 = 0xFFFFFFFF  # UID edits "FFFFFFFF"
VOLT = 4498          # "4.500" -> 4500 - 2
# Models whose long header takes "AUTO" for the voltage.
TAKES_AUTO = {"K2E8", "F2N31", "L5Q80", "K2F5", "N3W14", "N3W14E", "N3W14V2", "N3W14V20", "N3W27"}
VOLTAGE_WARNING = "请在校准信息栏上输入烧录器实测4.5V电压实测值！"


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print(f"FAIL {name}: {detail}")


def u16(b, at):
    return b[at] | b[at + 1] << 8


def u32(b, at):
    return u16(b, at) | u16(b, at + 2) << 16


def short_fields(freq, code, recal=0):
    return {("u16", 0x0A): freq, ("u16", 0x0E): code, ("u32", 0x10): FFFF32, ("u32", 0x14): FFFF32,
            ("u16", 0x18): VOLT, ("u16", 0x1A): recal}


def long_fields(freq, code, name, mask=3, fw=0, auto=0, clock=0, volt=VOLT, uid=(FFFF32, FFFF32)):
    padded = (name + "*" * 22)[:22]
    return {("u16", 0x0A): freq, ("u16", 0x0E): code, ("u32", 0x10): uid[0], ("u32", 0x14): uid[1],
            ("u16", 0x18): volt, ("u16", 0x20): mask, ("u16", 0x22): fw, ("u16", 0x24): auto,
            ("bytes", 0x26): padded.encode(), ("u16", 0x3C): 0, ("u16", 0x3E): clock}


def q4_fields(code, pin, extent):
    return {("u16", 0x02): code, ("u32", 0x04): FFFF32, ("u32", 0x08): FFFF32, ("u16", 0x0C): VOLT,
            ("u16", 0x2A): 0, ("bytes", 0x2C): pin.encode(), ("u8", 0x2F): 0, ("u16", 0x30): extent,
            ("u8", 0x32): 0}


def charger_fields(freq, code, opts):
    # opts: 1128, 1129, 1065, 1117, 1120, 1122, 1123, 1127, 1126 as the page holds them
    at = [0x1C, 0x1D, 0x1E, 0x1F, 0x23, 0x24, 0x25, 0x26, 0x27]
    f = {("u16", 0x0A): freq, ("u16", 0x0E): code, ("u32", 0x10): FFFF32, ("u32", 0x14): FFFF32,
         ("u16", 0x18): VOLT}
    f.update({("u8", a): v for a, v in zip(at, opts)})
    return f


def header_mismatches(dump, start, fields):
    bad = []
    for (kind, off), want in fields.items():
        at = start + off
        got = {"u8": lambda: dump[at], "u16": lambda: u16(dump, at), "u32": lambda: u32(dump, at),
               "bytes": lambda: bytes(dump[at:at + len(want)])}[kind]()
        if got != want:
            bad.append(f"{kind}@0x{off:02X} = {got!r}, want {want!r}")
    return bad


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, TORVEX_RUNTIME_DIR=tmp)
    os.chdir(tmp)
    models = {m["model"]: m for m in json.loads(
        subprocess.run(command(CLI, "chips", "--json"), capture_output=True, text=True, check=True).stdout)}

    def sample(model):
        return os.path.join(SAMPLES, f"family-{FAMILY[models[model]['decoder']]}.hex")

    def job(model, *extra):
        dump = os.path.join(tmp, "job.bin")
        if os.path.exists(dump):
            os.remove(dump)
        p = subprocess.run(command(CLI, "job", "--chip", model, sample(model), "--json", "--dump", dump, *extra),
                           env=env, capture_output=True, text=True, timeout=60)
        info = json.loads(p.stdout) if p.stdout.startswith("{") else {}
        data = open(dump, "rb").read() if os.path.exists(dump) else b""
        return p.returncode, info, data, p.stdout + p.stderr

    def ini(name, lines):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("[TORVEX]\n" + "".join(line + "\n" for line in lines))
        return path

    def ini_values(path):
        values = {}
        for line in open(path, encoding="utf-8"):
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                values[k] = v
        return values

    # The sample files' program extent (low 16 bits of the decode result) goes into the Q4 header.
    _, q4info, _, _ = job("Q4T23")
    extent = q4info.get("decode_result", 0) & 0xFFFF

    # Without a settings file: the first-run pages, then the chip's selection.
    # name: (model, extra options, expected freq_index, header fields or None)
    rows = [
        ("K2A1: frequency index 0", "K2A1", [], 0, short_fields(0, 0x4AA1)),
        ("K2D3: frequency index 5", "K2D3", [], 5, short_fields(5, 0x4AD3)),
        ("K2B4: frequency index 6", "K2B4", [], 6, short_fields(6, 0x4AB4)),
        ("K2E8 short: clock recalibration off", "K2E8", [], 6, short_fields(6, 0x4AE8)),
        ("K2E8 long: mask 3, firmware 0", "K2E8", ["--hw-version"], 6,
         long_fields(6, 0x4AE8, os.path.basename(sample("K2E8")))),
        ("N3W14V2 long", "N3W14V2", ["--hw-version"], 6,
         long_fields(6, 0x3B14, os.path.basename(sample("N3W14V2")))),
        ("Q4T23: pin PC4", "Q4T23", [], 6, q4_fields(0x7C23, "PC4", extent)),
        ("Q4T35 keeps the start-up index", "Q4T35", [], 6, {("u16", 0x0A): 6, ("u16", 0x0E): 0x7C35}),
        ("R7G04: charger start-up options", "R7G04", [], 6, charger_fields(6, 0x7604, [0, 0, 1, 1, 0, 0, 0, 1, 1])),
        ("S5V2: index 5, no header", "S5V2", [], 5, None),
        ("S5V2_IN: index 5", "S5V2_IN", [], 5, None),
    ]
    for name, model, extra, freq, fields in rows:
        code, info, dump, out = job(model, *extra)
        if code != 0 or not info.get("ok"):
            check(name, False, f"exit {code}: {out}")
            continue
        check(f"{name}: freq_index", info["freq_index"] == freq, info)
        if fields is not None:
            bad = header_mismatches(dump, info["program_bytes"] + 64, fields)
            check(f"{name}: header", not bad, "; ".join(bad))

    # From settings files: the restore rules, then the chip given with --chip.
    # name: (settings lines, model, extra, expected exit, freq_index, header fields, keys after)
    base = ["UIDD=FFFFFFFF", "UIDS=FFFFFFFF", "VOL=4.500"]
    rows = [
        ("FREQ restored, K2B4 sets its own", base + ["FREQ=3", "DEVICE=CHIPK2B4"], "K2B4", [], 0, 6, None,
         {"FREQ": "6", "DEVICE": "CHIPK2B4"}),
        ("Q4T35 after K2A1 keeps K2A1's index", base + ["FREQ=3", "DEVICE=CHIPK2A1"], "Q4T35", [], 0, 0,
         {("u16", 0x0A): 0}, {"DEVICE": "CHIPQ4T35"}),
        ("Q4T35 after no selection keeps FREQ", base + ["FREQ=3", "DEVICE=CHIPQ4TZ9X"], "Q4T35", [], 0, 3,
         {("u16", 0x0A): 3}, None),
        ("Q4T35 after an unknown DEVICE (K2C7)", base + ["FREQ=3", "DEVICE=CHIPNONE"], "Q4T35", [], 0, 6,
         {("u16", 0x0A): 6}, None),
        ("FREQ out of range selects nothing", base + ["FREQ=9", "DEVICE=CHIPQ4TZ9X"], "Q4T35", [], 0, -1,
         {("u16", 0x0A): 0xFFFF}, None),
        ("FREQ is base 16", base + ["FREQ=a", "DEVICE=CHIPQ4TZ9X"], "Q4T35", [], 0, -1, None, None),
        ("UIDs and voltage as stored", ["UIDD=1234abcd", "UIDS=2F", "VOL=4.8", "DEVICE=CHIPK2B4"], "K2B4", [], 0, 6,
         {("u32", 0x10): 0x1234ABCD, ("u32", 0x14): 0x2F, ("u16", 0x18): 4798}, {"VOL": "4.8"}),
        ("absent VOL refuses the job", ["UIDD=1", "UIDS=1", "DEVICE=CHIPK2B4"], "K2B4", [], 2, None, None, None),
        ("absent UIDs read as 0", ["VOL=4.500", "DEVICE=CHIPK2B4"], "K2B4", [], 0, 6,
         {("u32", 0x10): 0, ("u32", 0x14): 0}, {"UIDD": "", "UIDS": ""}),
        ("Firmware_IN selects the test firmware", base + ["Firmware_IN=1"], "K2E8", ["--hw-version"], 0, 6,
         {("u16", 0x20): 3, ("u16", 0x22): 1}, None),
        ("FastClock=1 ticks clock recalibration", base + ["FastClock=1"], "K2E8", [], 0, 6,
         {("u16", 0x1A): 1}, None),
        ("ConfigList worked example", base + ["ConfigList=1,2,0,3,0,0,1,0,1,1,2,0,3,0"], "R7G04", [], 0, 6,
         charger_fields(6, 0x7604, [2, 2, 0, 3, 1, 1, 1, 2, 3]), None),
        ("PWM_OUTPUT pb3", base + ["PWM_OUTPUT=pb3"], "Q4T23", [], 0, None,
         {("bytes", 0x2C): b"PB3"}, {"PWM_OUTPUT": "pb3"}),
        ("PWM_OUTPUT prefix P: first entry after PA0", base + ["PWM_OUTPUT=p"], "Q4T23", [], 0, None,
         {("bytes", 0x2C): b"PA1"}, {"PWM_OUTPUT": "p"}),
        ("PWM_OUTPUT PA0 wraps to entry 0", base + ["PWM_OUTPUT=PA0"], "F2N47", [], 0, None,
         {("bytes", 0x2C): b"PA0"}, None),
        ("PWM_OUTPUT unknown: PC4, rewritten", base + ["PWM_OUTPUT=PX9"], "Q4T23", [], 0, None,
         {("bytes", 0x2C): b"PC4"}, {"PWM_OUTPUT": "PC4"}),
        ("PWM_OUTPUT empty: PC4, written", base + ["PWM_OUTPUT="], "Q4T69", [], 0, None,
         {("bytes", 0x2C): b"PC4"}, {"PWM_OUTPUT": "PC4"}),
        ("--auto-voltage saves VOL as AUTO", base, "K2E8", ["--hw-version", "--auto-voltage"], 0, 6,
         {("u16", 0x18): 0xFFFE, ("u16", 0x24): 1}, {"VOL": "AUTO"}),
    ]
    for i, (name, lines, model, extra, want_code, freq, fields, keys) in enumerate(rows):
        path = ini(f"restore{i}.ini", lines)
        code, info, dump, out = job(model, "--settings", path, "--save-settings", *extra)
        if code != want_code:
            check(name, False, f"exit {code}, want {want_code}: {out}")
            continue
        if want_code != 0:
            check(f"{name}: warning", VOLTAGE_WARNING in out, out)
            continue
        if freq is not None:
            check(f"{name}: freq_index", info["freq_index"] == freq, info)
        if fields is not None:
            bad = header_mismatches(dump, info["program_bytes"] + 64, fields)
            check(f"{name}: header", not bad, "; ".join(bad))
        if keys is not None:
            stored = ini_values(path)
            check(f"{name}: settings", all(stored.get(k) == v for k, v in keys.items()), stored)

    # The settings file is the user's: read as the window would, written only when asked, and
    # a path that does not exist is a mistake rather than a first run.
    path = ini("untouched.ini", ["UIDD=FFFFFFFF", "UIDS=2F", "VOL=4.500", "FREQ=3", "DEVICE=CHIPK2A1"])
    with open(path, "rb") as f:
        before = f.read()
    code, info, dump, out = job("K2B4", "--settings", path, "--uid-batch", "12")
    with open(path, "rb") as f:
        check("without --save-settings the file stays as it was", code == 0 and f.read() == before, out)
    bad = header_mismatches(dump, info.get("program_bytes", 0) + 64, {("u32", 0x10): 0x12, ("u32", 0x14): 0x2F})
    check("without --save-settings the stored and typed fields both apply", not bad, "; ".join(bad))
    for extra in ([], ["--save-settings"]):
        path = os.path.join(tmp, "mistyped.ini")
        code, _, _, out = job("K2B4", "--settings", path, *extra)
        check(f"a settings path that does not exist {extra}", code == 2 and "does not exist" in out
              and not os.path.exists(path), out)
    code, _, _, out = job("K2B4", "--save-settings")
    check("--save-settings needs --settings", code == 2 and "--save-settings needs --settings" in out, out)

    # Hand-edited lists far longer than their entries start up as the real entries say.
    path = ini("huge-list.ini", ["UIDD=FFFFFFFF", "UIDS=FFFFFFFF", "VOL=4.500", "[GENERALFUNCTION]", "UNIQUECODE=1",
                                 "CUSTOMCHIPS=2147483647", "ORIGINALCHIP=ZOLK2A1,ZOLK2B4", "CORRESPONDCHIP=ABC,XYZ"])
    code, info, dump, out = job("K2B4", "--settings", path)
    check("CUSTOMCHIPS=2147483647 starts up", code == 0 and info.get("ok") is True, out)

    # A --save-settings write cut short half-way (a file size limit in the child, as a full disk
    # or a quota would) leaves the old file byte for byte and says so. Not under an emulator,
    # whose own files the limit would cut.
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))

    if not os.environ.get("TORVEX_EMULATOR"):
        history = "".join(f"/srv/firmware/line-{i}/" + "x" * 300 + "?" for i in range(7))
        bins = "".join(f"/srv/firmware/bin-{i}/" + "y" * 300 + "?" for i in range(7))
        path = ini("full.ini", ["UIDD=1", "UIDS=2", "VOL=4.500", "DEVICE=CHIPK2B4", "[OpenFile]", "FileCountHex=7",
                                "FilePathHex=" + history, "FileCountBin=7", "FilePathBin=" + bins])
        with open(path, "rb") as f:
            before = f.read()
        p = subprocess.run(command(CLI, "job", "--chip", "K2B4", sample("K2B4"), "--settings", path,
                                   "--save-settings", "--uid-batch", "12345678"),
                           env=env, capture_output=True, text=True, timeout=60, preexec_fn=limited)
        with open(path, "rb") as f:
            after = f.read()
        left = [n for n in os.listdir(tmp) if n.startswith(".full.ini")]
        check("a --save-settings write cut short leaves the file whole",
              len(before) > 4096 and after == before and "保存失败" in p.stderr and not left and p.returncode == 1
              and "was not saved" in p.stderr,
              f"exit {p.returncode}, {len(after)} of {len(before)} bytes, left {left}: {p.stderr}")

    # Crafted firmware files: the job's length covers the highest program byte in any record
    # order; records whose bytes do not go where the file says are warnings that `job` and
    # `program` refuse (exit 2) unless --accept-damaged; data past the image is refused outright.
    def record(rtype, address, data):
        body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
        return f":{body.hex().upper()}{-sum(body) & 0xFF:02X}\r\n"

    def sample_records(model):
        with open(sample(model), encoding="ascii") as f:
            return [line.rstrip("\r\n") + "\r\n" for line in f]

    def crafted(name, lines):
        path = os.path.join(tmp, name)
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write("".join(lines))
        return path

    e, b = sample_records("S5V2"), sample_records("Q4T23")
    damaged = "Hex record in line {} is damaged: "
    type02 = "type 02 (extended segment address) is no data record, its bytes were stored as program data at 0x0000"
    rows = [
        # name, model, lines, exit, length (None: not checked), warning lines, same bytes as the sample
        ("S5V2 sample", "S5V2", e, 0, 416, [], True),
        ("S5V2 first data record moved to the end", "S5V2", [e[0]] + e[2:-1] + [e[1], e[-1]], 0, 416, [], True),
        ("S5V2 program records reversed", "S5V2", [e[0]] + e[-3:0:-1] + e[-2:], 0, 416, [], True),
        ("S5V2 EEPROM record after the program", "S5V2",
         e[:-1] + [record(4, 0, b"\x00\xF0"), record(0, 0x10, b"\x33\x33"), e[-1]], 0, 416, [], True),
        ("S5V2 type 02 record", "S5V2", [e[0], record(2, 0, b"\x10\x00")] + e[1:], 2, None,
         [damaged.format(2) + type02], False),
        ("S5V2 data under upper address 0x0001", "S5V2",
         e[:-1] + [record(4, 0, b"\x00\x01"), record(0, 0, b"\xEE"), e[-1]], 2, None,
         [damaged.format(len(e) + 1) + "upper address 0x0001 is no region of the chip, its bytes were stored at "
          "program address 0x0000"], False),
        ("Q4T23 first data record moved behind the program", "Q4T23", [b[0]] + b[2:21] + [b[1]] + b[21:], 0, None,
         [], True),
        ("Q4T23 type 03 record", "Q4T23", [b[0], record(3, 0x10, b"\x00\x00\x01\x00")] + b[1:], 2, None,
         [damaged.format(2) + "type 03 (start segment address) is no data record, its bytes were stored as "
          "program data at 0x0010"], False),
        ("Q4T23 type 05 record", "Q4T23", [b[0], record(5, 0, b"\x00\x00\x01\x00")] + b[1:], 2, None,
         [damaged.format(2) + "type 05 (start linear address) is no data record, its bytes were stored as "
          "program data at 0x0000"], False),
    ]
    sample_dumps = {}
    for model in ("S5V2", "Q4T23"):
        _, _, sample_dumps[model], _ = job(model)
    for i, (name, model, lines, want_code, length, warnings, same) in enumerate(rows):
        path = crafted(f"crafted{i}.hex", lines)
        dump = os.path.join(tmp, "crafted.bin")
        p = subprocess.run(command(CLI, "job", "--chip", model, path, "--json", "--dump", dump), env=env,
                           capture_output=True, text=True, timeout=60)
        info = json.loads(p.stdout) if p.stdout.startswith("{") else {}
        problems = []
        if p.returncode != want_code or info.get("ok") != (want_code == 0):
            problems.append(f"exit {p.returncode}, ok {info.get('ok')}")
        if [w["text"] for w in info.get("warnings", [])] != warnings:
            problems.append(f"warnings {info.get('warnings')}")
        if length is not None and info.get("length") != length:
            problems.append(f"length {info.get('length')}")
        if same and (not os.path.exists(dump) or open(dump, "rb").read() != sample_dumps[model]):
            problems.append("bytes differ from the sample's")
        if os.path.exists(dump):
            os.remove(dump)
        check(f"job: {name}", not problems, f"{problems}: {p.stdout[-300:]} {p.stderr}")
        if warnings:
            p = subprocess.run(command(CLI, "job", "--chip", model, path, "--accept-damaged"), env=env,
                               capture_output=True, text=True, timeout=60)
            check(f"job --accept-damaged: {name}", p.returncode == 0, p.stdout + p.stderr)
            # Refused before any programmer is looked for.
            target = ["--target", "1"] if model.startswith("S5V2") else []
            p = subprocess.run(command(CLI, "program", "--chip", model, path, *target), env=env, capture_output=True,
                               text=True, timeout=60)
            check(f"program: {name}", p.returncode == 2 and warnings[0] in p.stderr and "--accept-damaged" in p.stderr,
                  f"exit {p.returncode}: {p.stdout} {p.stderr}")
    path = crafted("past.hex", [record(0, 0xFFF8, bytes(16)), ":00000001FF\r\n"])
    p = subprocess.run(command(CLI, "job", "--chip", "S5V2", path, "--json"), env=env, capture_output=True, text=True,
                       timeout=60)
    check("job: data past the image is refused", p.returncode == 2
          and "Hex record at 0xFFF8 with 16 bytes runs past address 0xFFFF" in p.stdout, p.stdout + p.stderr)

    # AUTO: only the long headers of the 14-bit loaders take it; every other layout refuses.
    for model in models:
        for hw in (False, True):
            extra = ["--auto-voltage"] + (["--hw-version"] if hw else [])
            code, info, dump, out = job(model, *extra)
            accepted = hw and model in TAKES_AUTO
            name = f"AUTO {model}{' long' if hw else ''}"
            if accepted:
                ok = code == 0 and not header_mismatches(dump, info["program_bytes"] + 64,
                                                         {("u16", 0x18): 0xFFFE, ("u16", 0x24): 1})
                check(f"{name} accepted", ok, out)
            elif model in TAKES_AUTO:
                # The job itself refuses the short layout, as the window's job does.
                check(f"{name} refused", code == 2 and VOLTAGE_WARNING in out, out)
            else:
                # No layout of the chip takes it: said before anything is prepared.
                check(f"{name} refused", code == 2 and "take a measured voltage only" in out, out)

passed = sum(results)
print(f"{passed} passed, {len(results) - passed} failed")
sys.exit(0 if passed == len(results) else 1)
