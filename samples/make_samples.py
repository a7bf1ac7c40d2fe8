#!/usr/bin/env python3
"""Writes the sample firmware files next to this script.

    python3 samples/make_samples.py [PATH/TO/torvex-cli]

One Intel HEX file per decoder family (family-a.hex .. family-h.hex), the container
family-b.bin made from family-b.hex with `torvex-cli pack`, and README.md. The CLI defaults to
build/default/src/cli/torvex-cli of this checkout. The output is the same byte for byte on every
run, so the files are checked in and tests/cli_decode_test.py can tell when they go stale.
"""

from __future__ import annotations

import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fuse_model as fm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CLI = os.path.join(HERE, os.pardir, "build", "default", "src", "cli", "torvex-cli")


def program_bytes(count: int, seed: int) -> bytes:
    # Arbitrary but fixed filler, different per sample so images are not mixed up.
    return bytes((i * 29 + seed * 71 + (i >> 4)) & 0xFF for i in range(count))


def program_words(count: int, seed: int) -> bytes:
    return fm.words_le(((i * 0x0A3 + seed * 0x111 + 0x2800) & 0x3FFF) for i in range(count))


def eight_bit_sample(words, config_bytes: int, program: int, seed: int, lead_in: bool = False):
    """Program data from address 0, then the configuration record behind upper address 0x0030."""
    config = fm.words_le(words) + b"\xFF" * (config_bytes - 10)
    records = [fm.upper_address(0x0000)] if lead_in else []
    records += fm.data_records(0, program_bytes(program, seed))
    records += [fm.upper_address(0x0030), (0x00, 0x0000, config), fm.EOF_RECORD]
    return records


def fourteen_bit_sample(words, seed: int):
    """Program words from address 0, configuration words W0..W2 at word address 0x2000."""
    return ([fm.upper_address(0x0000)] + fm.data_records(0, program_words(40, seed))
            + [(0x00, 0x4000, fm.words_le(words)), fm.EOF_RECORD])


# Each sample: records, and what it is meant to show (for the README).
SAMPLES = {
    # W0: LVT 101, LVTV 0, LVTEN 1, FINTOSC DIV32. W1: STVEN 1, RESETE 0, CRYPTEN/IDIS/RSEL 1,
    # CRYEN 0, CRYSEL 1. W2: TWDT 1:8, WDTEN 0, FCPUS 1, PSUT 110. W3: 4K mode, OSCM 10.
    # W4: one 1K slice of four used. 14-byte configuration record.
    "a": (eight_bit_sample([0xFF55, 0xFF89, 0xFFD3, 0xFFE3, 0xFFFB], 14, 0x150, 1),
          "4K OTP mode with one slice used (OTP_KMOD:1), so M6A2 sends 4,096 bytes; a 14-byte "
          "configuration record behind upper address 0x0030."),
    # W0: LVT 010, LVTV 1, LVTEN 0, FINTOSC DIV2. W1: STVEN 0, RESETE 1, CRYPTEN/IDIS/RSEL 0,
    # CRYEN 1, CRYSEL 0. W2: TWDT 1:64, WDTEN 1, FCPUS 0, PSUT 001. W3: 2K mode, OSCM 01.
    # W4: two slices used. The program ends at 310 (0x136), the size sent.
    "b": (eight_bit_sample([0xFFCA, 0xFF44, 0xFF2E, 0xFFD1, 0xFF9F], 10, 0x136, 2, lead_in=True),
          "2K OTP mode with two slices used (OTP_KMOD:2); a leading upper address 0x0000 record, "
          "then 310 bytes of program, so the size figure is 310; a 10-byte configuration record."),
    # W0: LVT 111, LVTV 0, LVTEN 1, FINTOSC DIV128. W1: STVEN 1, RESETE 1, CRYPTEN/IDIS/RSEL 1,
    # CRYEN 0, CRYSEL 0. W2: TWDT 1:1, WDTEN 1, FCPUS 1, PSUT 011. W3: OSCM 11.
    "c": (eight_bit_sample([0xFF17, 0xFF0D, 0xFF78, 0xFFF0, 0xFFFF], 10, 0x120, 3),
          "Distinct fuse values; the result is the end-of-file record's count, 0."),
    # W0: LVT 4.2v (so RESETE 1), FINTOSC DIV4, FCPUS 4T. W1: CRYEN 1, RDPIN 0, SMT 1, RSEL 0,
    # OSCM 16MHZ, PRO 0, OTP_DIS 1. W2: TWDT 100, WDTEN 0, MCUSEL 2.
    "d": (fourteen_bit_sample([0x3FDB, 0x3F55, 0x3FE4], 4),
          "14-bit configuration words at word address 0x2000 (HEX bytes 0x4000..0x4005)."),
    # Program bytes 0..415, the last record 8 bytes long, then a 4-byte type-05 record that the
    # reader skips: the size figure stays 416.
    "e": ([fm.upper_address(0x0000)] + fm.data_records(0, program_bytes(0x1A0, 5)[:0x198])
          + [(0x00, 0x198, program_bytes(0x1A0, 5)[0x198:]), (0x05, 0x0000, b"\x00\x00\x01\x00"),
             fm.EOF_RECORD],
          "416 bytes of program followed by a type-05 record, which is skipped: the size figure "
          "is 416, not 4."),
    # W0: PWRT 1, SMTEN 0, RDPIN 1, LVTEN 0, WDTEN/CRYSTALEN 1. W1: RESETE 1, FINTOSC 2M,
    # LVT 2.4V, CRYSTAL LOW. W2: SUT 1:4, SUTEN 1, CRYPTEN 0 in the file (shown as 1), WDTPS 1:32.
    "f": (fourteen_bit_sample([0x0907, 0x3F4B, 0x00AA], 6),
          "CRYPTEN is clear in the file but always shown as 1 for this family."),
    # W0: IO 16 pins, PWRT 0, SMTEN 1, RDPIN 0, LVTEN 1, WDTEN 0, CRYSTALEN 1. W1: RESETE 0,
    # FINTOSC 20M, LVT 3.0V, CRYSTAL HIGH, 512 mode, K6 set. W2: SUT 1:32, SUTEN 0, CRYPTEN 1 in
    # the file (shown as 0), WDTPS 1:128, K0..K5 = 001111: counter 0x4F, two slices used.
    "g": (fourteen_bit_sample([0x2211, 0x20EE, 0x0FF5], 7),
          "512 OTP mode with counter 0x4F (OTP_KMOD:2, slices K5 and K4 used); CRYPTEN set in "
          "the file but always shown as 0."),
    # W0: IO 20 pins, PWRT 1, SMTEN 1, RDPIN 1, LVTEN 0, WDTEN 1, CRYSTALEN 0. W1: RESETE 1,
    # FINTOSC DIV8, LVT 2.2V, CRYSTAL LOW, 2K mode. W2: SUT 1:128, SUTEN 1, CRYPTEN 0, WDTPS 1:4,
    # K0..K2 = 011 (one slice used; K3..K5 set but not part of this mode's counter).
    "h": (fourteen_bit_sample([0x3B04, 0x0139, 0x3B4F], 8),
          "2K OTP mode with one slice used (OTP_KMOD:1); 20-pin IO mode."),
}


def models_of_family(letter: str):
    return [m for inst, models in sorted(fm.MODELS_OF_INSTANCE.items())
            if fm.FAMILY_OF_INSTANCE[inst] == letter.upper() for m in models]


def readme_text() -> str:
    lines = [
        "# Sample firmware files",
        "",
        "Made by `make_samples.py`; do not edit by hand. Run `python3 samples/make_samples.py "
        "[PATH/TO/torvex-cli]` to write them again (the CLI, by default "
        "`build/default/src/cli/torvex-cli`, packs `family-b.bin`). The output is identical on "
        "every run; `tests/cli_decode_test.py` checks that the files here still match the script "
        "and that the CLI decodes each of them as `fuse_model.py` expects.",
        "",
        "All HEX files use CR LF line ends and correct record checksums. 8-bit families keep "
        "W0..W4 little-endian in one record behind upper address 0x0030; 14-bit families keep "
        "W0..W2 at word address 0x2000.",
        "",
        "| File | Family | Models | What it shows |",
        "|---|---|---|---|",
    ]
    for letter, (_, about) in SAMPLES.items():
        lines.append(f"| family-{letter}.hex | {letter.upper()} | "
                     f"{', '.join(models_of_family(letter))} | {about} |")
    lines.append("| family-b.bin | B | as family-b.hex | family-b.hex packed into an encrypted "
                 "container; read as a container, the size figure is the payload length. |")
    return "\n".join(lines) + "\n"


def write_if_changed(path: str, data: bytes) -> None:
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def main(argv) -> int:
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    cli = os.path.abspath(argv[1] if len(argv) == 2 else DEFAULT_CLI)
    for letter, (records, _) in SAMPLES.items():
        write_if_changed(os.path.join(HERE, f"family-{letter}.hex"), fm.hex_text(records))
    write_if_changed(os.path.join(HERE, "README.md"), readme_text().encode("utf-8"))
    if not os.access(cli, os.X_OK):
        print(f"make_samples: {cli} not found; family-b.bin was not written "
              "(build torvex-cli or pass its path)", file=sys.stderr)
        return 1
    done = subprocess.run([cli, "pack", os.path.join(HERE, "family-b.hex"),
                           os.path.join(HERE, "family-b.bin")])
    return done.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
