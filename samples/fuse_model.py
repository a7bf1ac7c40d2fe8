"""What the fuse decoders should show, worked out from the label tables alone.

This is a second reading of the decoding rules, kept apart from the C++ code on purpose: the
sample files and the CLI test compare the two, so a slip in either shows up as a difference.
Shared by make_samples.py (which writes the sample HEX files) and tests/cli_decode_test.py.

Records are (type, address, data bytes) tuples; hex_text() turns them into Intel HEX with
CR LF line ends and real checksums.
"""

from __future__ import annotations

from dataclasses import dataclass, field

# Decoder instance -> family letter.
FAMILY_OF_INSTANCE = {
    1: "F", 2: "G", 3: "D", 4: "A", 5: "A", 6: "A", 7: "A", 8: "H", 9: "D", 10: "D",
    11: "A", 12: "B", 13: "B", 14: "A", 15: "A", 16: "C", 17: "D", 18: "D", 19: "E",
}

# Decoder instance -> models that use it (for the samples' README).
MODELS_OF_INSTANCE = {
    1: ["K2A1"], 2: ["K2B4"], 3: ["K2D3"], 4: ["M6A2"], 5: ["M6B5"], 6: ["M6C1"], 7: ["M6D9"],
    8: ["K2C7"], 9: ["P8J06"], 10: ["P8J03"], 11: ["Q4T11"],
    12: ["Q4T23", "Q4TZ9X", "F2N47", "Q4T69", "Q4T69B", "Q4T007", "Q4T23B", "Q4T23A", "Q4T23C",
         "Q4TZ91"],
    13: ["Q4T82", "Q4T82C"], 14: ["Q4T35"], 15: ["Q4T58"], 16: ["R7G04", "R7G08"],
    17: ["K2E8", "F2N31", "L5Q80", "K2F5", "N3W14", "N3W14E", "N3W14V2", "N3W14V20"],
    18: ["N3W27"], 19: ["S5V2", "S5V2_IN"],
}

# Fixed results of the instances whose result does not depend on the file.
FIXED_RESULT = {1: 4096, 2: 4096, 3: 4096, 5: 8192, 6: 8192, 7: 8192, 8: 4096, 9: 4096, 10: 4096,
                11: 8192, 14: 8192, 15: 8192, 17: 4096, 18: 2048}

EIGHT_BIT = "ABC"
FOURTEEN_BIT = "DFGH"

REGION_PROGRAM, REGION_CONFIG, REGION_ID, REGION_EEPROM = range(4)


# ---------------------------------------------------------------------------------------------
# Intel HEX text


def record_line(rtype: int, address: int, data: bytes) -> str:
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + f"{checksum:02X}"


def hex_text(records) -> bytes:
    return b"".join((record_line(t, a, d) + "\r\n").encode("ascii") for t, a, d in records)


def data_records(address: int, payload: bytes, per_record: int = 16):
    return [(0x00, address + i, bytes(payload[i:i + per_record]))
            for i in range(0, len(payload), per_record)]


def words_le(words) -> bytes:
    return b"".join(bytes([w & 0xFF, (w >> 8) & 0xFF]) for w in words)


def upper_address(value: int):
    return (0x04, 0, bytes([(value >> 8) & 0xFF, value & 0xFF]))


EOF_RECORD = (0x01, 0, b"")


# ---------------------------------------------------------------------------------------------
# Reading: what the areas and size figures hold after a file's records have been read


@dataclass
class ReadOutcome:
    image: dict = field(default_factory=dict)   # address -> byte; missing addresses read 0xFF
    config: bytearray = field(default_factory=lambda: bytearray(20))
    last_count: int = 0          # count field of the last record read
    figure_b: int = 0            # family B size figure (text path)
    figure_e: int = 0            # family E size figure
    damaged: list = field(default_factory=list)  # the reader's lines for misplaced records

    def image_word(self, word_address: int) -> int:
        lo = self.image.get(2 * word_address, 0xFF)
        hi = self.image.get(2 * word_address + 1, 0xFF)
        return lo | (hi << 8)


NOT_DATA = {0x02: "type 02 (extended segment address)", 0x03: "type 03 (start segment address)",
            0x05: "type 05 (start linear address)"}
AREA_NAME = {REGION_PROGRAM: "program", REGION_CONFIG: "configuration", REGION_ID: "ID", REGION_EEPROM: "EEPROM"}


def misplaced(rtype: int, region: int, upper: int, address: int) -> str:
    """What the reader says about a data record whose bytes do not go where the file says."""
    at = f" at 0x{address:04X}" if region in (REGION_PROGRAM, REGION_EEPROM) else ""
    if rtype in NOT_DATA:
        return f"{NOT_DATA[rtype]} is no data record, its bytes were stored as {AREA_NAME[region]} data{at}"
    if rtype != 0x00:
        return f"type {rtype:02X} is no record type, its bytes were stored as {AREA_NAME[region]} data{at}"
    if region == REGION_PROGRAM and upper != 0:
        return (f"upper address 0x{upper:04X} is no region of the chip, its bytes were stored at program "
                f"address 0x{address:04X}")
    return ""


def read_records(records, family: str, erase_config: bool = False) -> ReadOutcome:
    """Walks the records as the reader does; the configuration area starts zeroed (a fresh run)."""
    out = ReadOutcome()
    if erase_config:
        out.config[0:14] = b"\xFF" * 14
    region = REGION_PROGRAM
    upper = 0
    figure_e = 0
    for line, (rtype, address, data) in enumerate(records, start=1):
        out.last_count = len(data)
        if rtype == 0x01:
            break
        if rtype == 0x04:
            d0, d1 = data[0], data[1]
            upper = d0 << 8 | d1
            if d0 == 0x00 and d1 == 0x30:
                region = REGION_CONFIG
            elif d0 == 0x00 and d1 == 0x20:
                region = REGION_ID
            elif d0 == 0x00 and d1 == 0xF0:
                region = REGION_EEPROM
            else:
                region = REGION_PROGRAM
            continue
        if rtype == 0x05 and family == "E":
            continue
        if data:
            problem = misplaced(rtype, region, upper, address)
            if problem:
                out.damaged.append(f"Hex record in line {line} is damaged: {problem}")
        # The highest program byte, whatever the order of the records.
        if region == REGION_PROGRAM and data:
            end = address + len(data)
            if rtype == 0x00:
                out.figure_b = max(out.figure_b, end)
            figure_e = max(figure_e, end)
        for i, byte in enumerate(data):
            if region == REGION_PROGRAM:
                out.image[(address + i) & 0xFFFF] = byte
            elif region == REGION_CONFIG:
                out.config[i] = byte
    out.figure_e = figure_e & 0xFFFF
    return out


# ---------------------------------------------------------------------------------------------
# Labels


def bit(word: int, n: int) -> int:
    return (word >> n) & 1


def bits(word: int, low: int, width: int) -> int:
    return (word >> low) & ((1 << width) - 1)


def binary(value: int, width: int) -> str:
    return format(value, f"0{width}b")


def divider_8bit(value: int) -> str:
    # 7 is the undivided clock, each step down halves it: 7 DIV1 ... 0 DIV128.
    return f"FINTOSC: DIV{1 << (7 - value)}"


def otp_counter_8bit(w3: int, w4: int):
    """Static 1026 text (None: left alone) and log line (None: nothing logged), families A and B."""
    mode = w3 & 0xF
    if mode == 0xF:
        return "OTP_KMOD:0", None
    if mode == 7:
        return ("OTP_KMOD:0" if w4 & 1 else "OTP_KMOD:1"), None
    for m, width, error in ((3, 3, "OTP KMODE Error!"), (1, 7, "OTP KMODE Error"),
                            (0, 15, "OTP KMODE Error")):
        if mode == m:
            full = (1 << width) - 1
            thermometer = {full >> used: used for used in range(width + 1)}
            value = w4 & full
            if value in thermometer:
                return f"OTP_KMOD:{thermometer[value]}", None
            return None, error
    return None, None


# Mode 0 of the 14-bit chips uses its slices in the bit order K5, K4, K3, K6, K2, K1, K0.
_KMOD_14BIT_MODE0 = {0x7F: 0, 0x5F: 1, 0x4F: 2, 0x47: 3, 0x07: 4, 0x03: 5, 0x01: 6, 0x00: 7}


def otp_counter_14bit(w1: int, w2: int):
    """Static 1026 text and log line for families G and H."""
    mode = bits(w1, 8, 3)
    k = bits(w2, 8, 6) | (bit(w1, 13) << 6)
    if mode == 7:
        return "OTP_KMOD:0", None
    if mode == 3:
        return ("OTP_KMOD:0" if k & 1 else "OTP_KMOD:1"), None
    if mode == 1:
        table = {7: 0, 3: 1, 1: 2, 0: 3}
        if (k & 7) in table:
            return f"OTP_KMOD:{table[k & 7]}", None
        return None, "OTP KMODE Error!"
    if mode == 0:
        if k in _KMOD_14BIT_MODE0:
            return f"OTP_KMOD:{_KMOD_14BIT_MODE0[k]}", None
        return None, "OTP KMODE Error"
    return None, None


def otp_mode_8bit(w3: int) -> str:
    return {0xF: "OTP_MODE:16K", 7: "OTP_MODE:8K", 3: "OTP_MODE:4K", 1: "OTP_MODE:2K"}.get(
        w3 & 0xF, "OTP_MODE:1K")


def labels_8bit(family: str, w):
    w0, w1, w2, w3, w4 = w
    labels = {
        1039: f"FCPUS:{bit(w2, 4)}",
        1027: f"STVEN:{bit(w1, 0)}",
        1028: f"LVTEN:{bit(w0, 4)}",
        1031: f"LVTV:{bit(w0, 3)}",
        1023: f"WDTEN:{bit(w2, 3)}",
        1036: f"CRYEN:{bit(w1, 6)}",
        1040: f"CRYPTEN:{bit(w1, 3)}",
        1041: f"IDIS:{bit(w1, 3)}",
        1037: f"CRYSEL:{bit(w1, 7)}",
        1032: f"LVT: {binary(bits(w0, 0, 3), 3)}",
        1035: divider_8bit(bits(w0, 5, 3)),
        1029: f"RESETE:{bit(w1, 2)}",
        1038: f"RSEL:{bit(w1, 3)}",
        1033: f"WDTE:{bit(w2, 3)}",
        1034: f"TWDT:1:{1 << bits(w2, 0, 3)}",
        1042: f"PSUT:{binary(bits(w2, 5, 3), 3)}",
        1043: f"OSCM:{binary(bits(w3, 4, 2), 2)}",
    }
    logs = []
    if family in "AB":
        labels[1025] = otp_mode_8bit(w3)
        counter, error = otp_counter_8bit(w3, w4)
        if counter is not None:
            labels[1026] = counter
        if error is not None:
            logs.append(error)
    visible = {1030: False, 1040: True, 1041: True, 1042: True, 1043: True}
    return labels, visible, logs


_LVT_D = ["2.0", "2.2", "2.4", "2.6", "2.8", "3.0", "3.2", "3.4", "3.6", "3.8", "4.0", "4.2",
          "4.3", "4.4", "4.5", "4.6"]


def labels_d(w):
    w0, w1, w2 = w[0], w[1], w[2]
    fintosc = bits(w0, 4, 3)
    labels = {
        1039: f"FCPUS:{2 + 2 * bit(w0, 7)}T",
        1035: divider_8bit(fintosc) if fintosc >= 3 else "FINTOSC: NULL",
        1032: f"LVT: {_LVT_D[bits(w0, 0, 4)]}v",
        1031: f"CRYEN:{bit(w1, 0)}",
        1028: f"RDPIN:{bit(w1, 1)}",
        1027: f"SMT:{bit(w1, 2)}",
        1038: f"RSEL:{bit(w1, 3)}",
        1037: "OSCM:16MHZ" if bit(w1, 4) else "OSCM:512KHZ",
        1030: f"PRO:{bit(w1, 5)}",
        1033: f"OTP_DIS:{bit(w1, 6)}",
        1034: f"TWDT:{binary(bits(w2, 0, 3), 3)}",
        1023: f"WDTEN:{bit(w2, 3)}",
        1036: f"MCUSEL:{bits(w2, 4, 2)}",
        1029: f"RESETE:{bit(w0, 3)}",
    }
    return labels, {}, []


_LVT_14 = {7: "3.6V", 6: "3.0V", 5: "2.6V", 4: "2.4V", 3: "2.2V", 2: "2.0V"}
_FINTOSC_14 = {
    "F": {7: "8M", 6: "4M", 5: "2M", 4: "1M", 2: "0.5M"},
    "G": {7: "20M", 6: "10M", 5: "5M", 4: "2.5M", 2: "1.25M"},
    "H": {7: "DIV1", 6: "DIV2", 5: "DIV4", 4: "DIV8", 2: "DIV16"},
}
_OTP_MODE_14 = {
    "G": {7: "OTP_MODE:4K", 3: "OTP_MODE:2K", 1: "OTP_MODE:1K"},
    "H": {7: "OTP_MODE:8K", 3: "OTP_MODE:4K", 1: "OTP_MODE:2K"},
}
_OTP_MODE_14_OTHER = {"G": "OTP_MODE:512", "H": "OTP_MODE:1K"}


def labels_fgh(family: str, w):
    w0, w1, w2 = w[0], w[1], w[2]
    labels = {
        1039: f"PWRT:{bit(w0, 11)}",
        1027: f"SMTEN:{bit(w0, 9)}",
        1028: f"RDPIN:{bit(w0, 8)}",
        1031: f"LVTEN:{bit(w0, 4)}",
        1023: f"WDTEN:{bit(w0, 2)}",
        1036: f"CRYSTALEN:{bit(w0, 2) if family == 'F' else bit(w0, 0)}",
        1037: "CRYSTAL:HIGH" if bit(w1, 7) else "CRYSTAL:LOW",
        1032: "LVT: " + _LVT_14.get(bits(w1, 4, 3), "NULL"),
        1035: "FINTOSC: " + _FINTOSC_14[family].get(bits(w1, 1, 3), "NULL"),
        1029: f"RESETE:{bit(w1, 0)}",
        1030: f"WDTPS:1:{1 << bits(w2, 5, 3)}",
        1038: f"CRYPTEN:{bit(w2, 4)}",
        1033: f"SUTEN:{bit(w2, 3)}",
        1034: f"SUT:1:{1 << bits(w2, 0, 3)}",
    }
    logs = []
    if family in "GH":
        io = bits(w0, 12, 2)
        # Value 1 has no pin count of its own; it reads like the other undefined entries.
        labels[1024] = {3: "IO_MODE: 18" if family == "G" else "IO_MODE: 20", 2: "IO_MODE: 16",
                        0: "IO_MODE: 8", 1: "IO_MODE: NULL"}[io]
        labels[1025] = _OTP_MODE_14[family].get(bits(w1, 8, 3), _OTP_MODE_14_OTHER[family])
        counter, error = otp_counter_14bit(w1, w2)
        if counter is not None:
            labels[1026] = counter
        if error is not None:
            logs.append(error)
    return labels, {}, logs


# ---------------------------------------------------------------------------------------------
# The whole expectation for one decode of a well-formed file


@dataclass
class Expectation:
    result: int
    labels: dict        # static id -> text
    visible: dict       # static id -> shown
    otp_log: list       # counter errors logged (besides the reader's own lines)
    config_words: list  # W0..W4 as the decode leaves them
    reader_log: list = field(default_factory=list)  # the reader's damage lines, before otp_log


def expect(instance: int, records, container_payload_length: int | None = None) -> Expectation:
    """Expected decode of `records` by `instance` in a fresh run (words and areas start at 0).

    container_payload_length: set when the file is read as a container, whose family B figure
    is the payload length.
    """
    family = FAMILY_OF_INSTANCE[instance]
    read = read_records(records, family, erase_config=(instance == 4))
    words = [0, 0, 0, 0, 0]
    labels, visible, logs = {}, {}, []

    if family in EIGHT_BIT:
        words = [read.config[2 * i] | (read.config[2 * i + 1] << 8) for i in range(5)]
        labels, visible, logs = labels_8bit(family, words)
    elif family in FOURTEEN_BIT:
        words[0:3] = [read.image_word(0x2000 + i) for i in range(3)]
        if family == "F":
            words[2] |= 0xC010
        elif family in "GH":
            words[2] &= 0x3FEF
        if family == "D":
            labels, visible, logs = labels_d(words)
        else:
            labels, visible, logs = labels_fgh(family, words)

    if instance in FIXED_RESULT:
        result = FIXED_RESULT[instance]
    elif instance == 4:
        result = {0xF: 16384, 7: 8192, 3: 4096, 1: 2048}.get(words[3] & 0xF, 1024)
    elif family == "B":
        result = container_payload_length if container_payload_length is not None else read.figure_b
    elif family == "C":
        result = read.last_count
    else:  # E
        result = read.figure_e
    return Expectation(result, labels, visible, logs, words, read.damaged)
