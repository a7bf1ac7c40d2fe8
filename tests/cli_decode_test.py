#!/usr/bin/env python3
"""torvex-cli against an independent model of the fuse decoders (samples/fuse_model.py).

    cli_decode_test.py PATH/TO/torvex-cli PATH/TO/samples

Every catalog model decodes its family's sample; each decoder instance also decodes a table of
generated configuration words that walks every field value and every OTP counter row; the
container sample decodes like its HEX; pack/unpack give the HEX text back; the samples still
match make_samples.py; and the error exits hold. Prints one line per failing case and ends with
"N passed, M failed".
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

from chip_models import DECODER, MODELS, listing_problems  # noqa: E402
from emulator import run  # noqa: E402


class Runner:
    def __init__(self, cli: str):
        self.cli = cli
        self.passed = 0
        self.failed = 0

    def run(self, *args):
        # Every case prints before it exits, so a silent failure can only be the emulator's.
        done = run(self.cli, *args, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def decode(self, model: str, path: str):
        code, out, err = self.run("decode", "--chip", model, path, "--json")
        try:
            return code, json.loads(out), err
        except json.JSONDecodeError:
            return code, None, err

    def check(self, name: str, problems) -> None:
        if problems:
            self.failed += 1
            print(f"FAIL {name}: " + "; ".join(problems))
        else:
            self.passed += 1


def read_bytes(path: str):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def decode_problems(code, got, err, exp, open_path: str | None):
    """Differences between one CLI decode and the model's expectation.

    open_path: the path the reader logs as opened (text files); None for containers, which log
    nothing of their own.
    """
    if got is None:
        return [f"exit {code}, no JSON (stderr: {err.strip()!r})"]
    problems = []
    if code != 0:
        problems.append(f"exit {code}")
    if got.get("ok") is not True:
        problems.append(f"ok {got.get('ok')!r}")
    if got.get("result") != exp.result:
        problems.append(f"result expected {exp.result} got {got.get('result')}")
    labels = {int(k): v for k, v in got.get("labels", {}).items()}
    for sid in sorted(set(labels) | set(exp.labels)):
        if labels.get(sid) != exp.labels.get(sid):
            problems.append(f"{sid} expected {exp.labels.get(sid)!r} got {labels.get(sid)!r}")
    visible = {int(k): v for k, v in got.get("visible", {}).items()}
    if visible != exp.visible:
        problems.append(f"visible expected {exp.visible} got {visible}")
    words = got.get("config_words")
    if words != exp.config_words:
        problems.append("config_words expected " + str([f"{w:04X}" for w in exp.config_words])
                        + " got " + (str([f"{w:04X}" for w in words]) if words else repr(words)))
    log = got.get("log", [])
    want_log = ([f"Open File:{open_path}"] if open_path is not None else []) + exp.reader_log + exp.otp_log
    if log != want_log:
        problems.append(f"log expected {want_log} got {log}")
    return problems


# ---------------------------------------------------------------------------------------------
# Generated configuration words


def field_sweep(fields, rng, rounds=16):
    """Random words with each multi-bit field stepping through all its values."""
    cases = []
    for i in range(rounds):
        words = [rng.getrandbits(16) for _ in range(5)]
        for j, (w, low, width) in enumerate(fields):
            mask = ((1 << width) - 1) << low
            words[w] = (words[w] & ~mask) | ((((i + j) % (1 << width))) << low)
        cases.append(words)
    return cases


def otp_rows_8bit(rng):
    """W3 mode nibble x W4 counter: every thermometer value and some patterns that are not."""
    counters = {0xF: (0, []), 7: (1, []), 3: (3, [2, 4, 5, 6]), 1: (7, [0x05, 0x7E, 0x40]),
                0: (15, [0x7FFE, 0x5FFF, 0x0002]), 2: (0, []), 5: (0, []), 0xE: (0, [])}
    cases = []
    for mode, (width, bad) in counters.items():
        full = (1 << width) - 1
        for value in [full >> k for k in range(width + 1)] + bad + [rng.getrandbits(16) & full]:
            words = [rng.getrandbits(16) for _ in range(5)]
            words[3] = (words[3] & ~0xF) | mode
            words[4] = (words[4] & ~full) | value
            cases.append(words)
    # Bit 15 lies outside the 15-bit counter of mode 0.
    cases.append([0x1234, 0x5678, 0x9ABC, 0xFFF0, 0xFFFF])
    cases.append([0x1234, 0x5678, 0x9ABC, 0xFFF0, 0x8000])
    return cases


def otp_rows_14bit(rng):
    """W1 mode bits 8..10 x counter K (W2 bits 8..13, W1 bit 13)."""
    k_values = {7: [0x00, 0x7F], 3: [0, 1, 0x7E, 0x41], 1: [7, 3, 1, 0, 5, 2, 6, 4, 0x7B],
                0: [0x7F, 0x5F, 0x4F, 0x47, 0x07, 0x03, 0x01, 0x00, 0x3F, 0x6F, 0x77, 0x0F],
                2: [0x11], 4: [0x22], 5: [0x33], 6: [0x44]}
    cases = []
    for mode, ks in k_values.items():
        for k in ks:
            words = [rng.getrandbits(16) for _ in range(3)] + [0, 0]
            words[1] = (words[1] & ~0x2700) | (mode << 8) | (((k >> 6) & 1) << 13)
            words[2] = (words[2] & ~0x3F00) | ((k & 0x3F) << 8)
            cases.append(words)
    return cases


FIELDS = {
    "A": [(0, 0, 3), (0, 5, 3), (2, 0, 3), (2, 5, 3), (3, 4, 2), (3, 0, 4)],
    "D": [(0, 0, 4), (0, 4, 3), (2, 0, 3), (2, 4, 2)],
    "F": [(0, 12, 2), (1, 1, 3), (1, 4, 3), (1, 8, 3), (2, 0, 3), (2, 5, 3)],
}
FIELDS["B"] = FIELDS["C"] = FIELDS["A"]
FIELDS["G"] = FIELDS["H"] = FIELDS["F"]


def word_cases(family: str):
    rng = random.Random(0x70AD + ord(family))
    if family == "E":
        return []
    cases = field_sweep(FIELDS[family], rng)
    if family in "ABC":
        cases += otp_rows_8bit(rng)
    elif family in "FGH":
        cases += otp_rows_14bit(rng)
    return cases


def records_for_words(fm, family: str, words):
    program = fm.data_records(0, bytes(range(64)))
    if family in fm.EIGHT_BIT:
        return program + [fm.upper_address(0x0030), (0x00, 0, fm.words_le(words)), fm.EOF_RECORD]
    return program + [(0x00, 0x4000, fm.words_le(words[:3])), fm.EOF_RECORD]


def size_figure_layouts(fm):
    """Record layouts for the program size figures (family B: highest type 00 program record;
    family E: highest program data record, type 05 skipped), in and out of order, and records
    whose bytes do not go where the file says (each one a damage line)."""
    cfg = [fm.upper_address(0x0030), (0x00, 0, fm.words_le([0xFFFF] * 5))]
    blob = bytes(range(48))
    return {
        "B": {
            "no upper address record": fm.data_records(0, blob) + [fm.EOF_RECORD],
            "upper address 0x0001 stays in program": fm.data_records(0, blob)
                + [fm.upper_address(0x0001), (0x00, 0x0200, b"\x01\x02\x03")] + cfg + [fm.EOF_RECORD],
            "ID region closes": fm.data_records(0x100, blob) + [fm.upper_address(0x0020),
                (0x00, 0, b"\x11" * 4), fm.upper_address(0x0000), (0x00, 0x0800, b"\x22" * 8)]
                + cfg + [fm.EOF_RECORD],
            "EEPROM region closes": [fm.upper_address(0x0000)] + fm.data_records(0x40, blob)
                + [fm.upper_address(0x00F0), (0x00, 0x0010, b"\x33" * 4)] + cfg + [fm.EOF_RECORD],
            "program after the config region": cfg + [fm.upper_address(0x0000)]
                + fm.data_records(0, blob) + [fm.EOF_RECORD],
            "lower address read last": fm.data_records(0x300, blob) + fm.data_records(0, blob[:5])
                + cfg + [fm.EOF_RECORD],
            "type 02 record": [(0x02, 0, b"\x10\x00")] + fm.data_records(0, blob) + cfg + [fm.EOF_RECORD],
            "type 03 record past the program": fm.data_records(0, blob) + [(0x03, 0x0100, b"\x00\x00\x01\x00")]
                + cfg + [fm.EOF_RECORD],
            "type 05 record": fm.data_records(0, blob) + [(0x05, 0, b"\x00\x00\x00\x00")] + cfg + [fm.EOF_RECORD],
            "upper address 0x0001 over address 0": fm.data_records(0, blob) + [fm.upper_address(0x0001),
                (0x00, 0, b"\xEE")] + cfg + [fm.EOF_RECORD],
        },
        "E": {
            "type 05 in the middle": fm.data_records(0, blob[:32])
                + [(0x05, 0, b"\x00\x00\x00\x00")] + fm.data_records(32, blob[32:]) + [fm.EOF_RECORD],
            "lower address read last": fm.data_records(0x400, blob) + fm.data_records(0x10, blob[:3])
                + [(0x05, 0x9000, b"\x00\x00\x10\x00"), fm.EOF_RECORD],
            "end wraps past 0xFFFF": fm.data_records(0, blob) + [(0x00, 0xFFF8, bytes(8)), fm.EOF_RECORD],
            "first record moved to the end": fm.data_records(0, blob)[1:] + fm.data_records(0, blob)[:1]
                + [fm.EOF_RECORD],
            "EEPROM after the program": fm.data_records(0, blob) + [fm.upper_address(0x00F0),
                (0x00, 0x0004, b"\x33" * 4), fm.EOF_RECORD],
            "type 02 record": [(0x02, 0, b"\x10\x00")] + fm.data_records(0, blob) + [fm.EOF_RECORD],
            "upper address 0x0002": fm.data_records(0, blob) + [fm.upper_address(0x0002), (0x00, 0x8000, b"\x01"),
                fm.EOF_RECORD],
        },
    }


# ---------------------------------------------------------------------------------------------


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    cli, samples = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    sys.path.insert(0, samples)
    import fuse_model as fm  # noqa: E402
    import make_samples  # noqa: E402

    r = Runner(cli)
    tmp = tempfile.TemporaryDirectory(prefix="cli_decode_test.")
    tmpdir = tmp.name

    def sample_path(letter: str) -> str:
        return os.path.join(samples, f"family-{letter}.hex")

    # The checked-in samples are exactly what the script writes.
    for letter, (records, _) in make_samples.SAMPLES.items():
        same = read_bytes(sample_path(letter)) == fm.hex_text(records)
        r.check(f"family-{letter}.hex is current", [] if same else ["differs from make_samples.py output"])
    same = read_bytes(os.path.join(samples, "README.md")) == make_samples.readme_text().encode()
    r.check("samples README is current", [] if same else ["differs from make_samples.py output"])
    repacked = os.path.join(tmpdir, "family-b.bin")
    code, _, err = r.run("pack", sample_path("b"), repacked)
    same = code == 0 and read_bytes(os.path.join(samples, "family-b.bin")) == read_bytes(repacked)
    r.check("family-b.bin is current", [] if same else [f"pack exit {code} {err.strip()} or bytes differ"])

    # The CLI lists the 38 models with their decoders; every model then decodes its family's
    # sample, by the table's decoder rather than the CLI's.
    code, out, err = r.run("chips", "--json")
    listed = json.loads(out) if code == 0 else []
    r.check("chips --json", listing_problems(listed) if listed else [f"exit {code} {err.strip()}"])
    first_of_instance = {}
    for model in MODELS:
        instance = DECODER[model]
        first_of_instance.setdefault(instance, model)
        letter = fm.FAMILY_OF_INSTANCE[instance].lower()
        exp = fm.expect(instance, make_samples.SAMPLES[letter][0])
        code, got, err = r.decode(model, sample_path(letter))
        r.check(f"{model} family-{letter}.hex", decode_problems(code, got, err, exp, sample_path(letter)))

    # Each decoder instance through the whole range of its fields and counters.
    path = os.path.join(tmpdir, "words.hex")
    for instance, model in sorted(first_of_instance.items()):
        family = fm.FAMILY_OF_INSTANCE[instance]
        for words in word_cases(family):
            records = records_for_words(fm, family, words)
            with open(path, "wb") as f:
                f.write(fm.hex_text(records))
            exp = fm.expect(instance, records)
            code, got, err = r.decode(model, path)
            r.check(f"{model} words " + " ".join(f"{w:04X}" for w in words),
                    decode_problems(code, got, err, exp, path))

    # Size figures over record layouts.
    for family, layouts in size_figure_layouts(fm).items():
        for name, records in layouts.items():
            for instance, model in sorted(first_of_instance.items()):
                if fm.FAMILY_OF_INSTANCE[instance] != family:
                    continue
                with open(path, "wb") as f:
                    f.write(fm.hex_text(records))
                exp = fm.expect(instance, records)
                code, got, err = r.decode(model, path)
                r.check(f"{model} size figure, {name}", decode_problems(code, got, err, exp, path))

    # The container decodes like its HEX, except that the size is the payload length.
    container = os.path.join(samples, "family-b.bin")
    payload_length = os.path.getsize(sample_path("b"))
    for instance, model in sorted(first_of_instance.items()):
        if fm.FAMILY_OF_INSTANCE[instance] != "B":
            continue
        for chip in (m for m in MODELS if DECODER[m] == instance):
            exp = fm.expect(instance, make_samples.SAMPLES["b"][0], container_payload_length=payload_length)
            code, got, err = r.decode(chip, container)
            r.check(f"{chip} family-b.bin", decode_problems(code, got, err, exp, None))

    # pack then unpack gives the HEX text back byte for byte.
    for letter in make_samples.SAMPLES:
        packed = os.path.join(tmpdir, f"{letter}.bin")
        unpacked = os.path.join(tmpdir, f"{letter}.hex")
        problems = []
        c1, _, e1 = r.run("pack", sample_path(letter), packed)
        c2, _, e2 = r.run("unpack", packed, unpacked) if c1 == 0 else (None, "", "")
        if c1 != 0 or c2 != 0:
            problems.append(f"pack exit {c1} {e1.strip()}, unpack exit {c2} {e2.strip()}")
        else:
            if read_bytes(sample_path(letter)) != read_bytes(unpacked):
                problems.append("unpacked text differs from the HEX file")
        r.check(f"family-{letter}.hex pack/unpack", problems)

    # Damaged records (a wrong checksum, a character that is no hex digit) decode as before, with
    # one log line each and a "warnings" entry; in a container just the same.
    sound_path = sample_path("g")
    _, sound, _ = r.decode("K2B4", sound_path)
    lines = read_bytes(sound_path).split(b"\r\n")
    wrong_sum = list(lines)
    wrong_sum[1] = wrong_sum[1][:-2] + b"00"
    non_hex = list(lines)
    non_hex[2] = non_hex[2][:10] + b"x" + non_hex[2][11:]
    for name, content, line, says in (("wrong checksum", wrong_sum, 2, "checksum 0x00, the record calls for 0x"),
                                      ("non-hex character", non_hex, 3, "character 'x' is no hex digit")):
        hex_path = os.path.join(tmpdir, name.replace(" ", "-") + ".hex")
        with open(hex_path, "wb") as f:
            f.write(b"\r\n".join(content))
        bin_path = hex_path[:-4] + ".bin"
        r.run("pack", hex_path, bin_path)
        for form, path, opened in (("HEX", hex_path, [f"Open File:{hex_path}"]), ("container", bin_path, [])):
            code, got, err = r.decode("K2B4", path)
            problems = [] if code == 0 and got else [f"exit {code} {err.strip()}"]
            if got:
                warnings = got.get("warnings", [])
                prefix = f"Hex record in line {line} is damaged: "
                if len(warnings) != 1 or warnings[0]["line"] != line or not warnings[0]["text"].startswith(prefix + says):
                    problems.append(f"warnings {warnings}")
                elif got["log"] != opened + [warnings[0]["text"]]:
                    problems.append(f"log {got['log']}")
                if name == "wrong checksum" and got["labels"] != sound["labels"]:
                    problems.append("labels differ from the sound file's")
            r.check(f"{name} in a {form}", problems)
    r.check("a sound file has no warnings", [] if sound and sound["warnings"] == [] else [f"{sound}"])

    # Error exits.
    missing = os.path.join(tmpdir, "no-such-file.hex")
    code, got, err = r.decode("K2E8", missing)
    problems = [] if code == 2 else [f"exit {code}"]
    if "no-such-file.hex does not exist" not in err or got:
        problems.append(f"stderr {err!r}, stdout {got!r}")
    r.check("missing file is bad input", problems)
    code, _, _ = r.run("decode", "--chip", "NOSUCHCHIP", sample_path("a"), "--json")
    r.check("unknown chip", [] if code == 2 else [f"exit {code}, expected 2"])

    tmp.cleanup()
    print(f"{r.passed} passed, {r.failed} failed")
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
