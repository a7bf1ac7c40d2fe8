"""The 38 chip models as the product documents them, in Device-menu order with the model that
has no Device entry last, and the decoder instance each one's fuses go through.

Written out by hand, so the CLI tests compare what `torvex-cli chips --json` lists with values
that do not come from the catalog under test.
"""
import os

CHIP_DECODERS = (
    ("K2D3", 3), ("K2F5", 17), ("K2E8", 17), ("P8J06", 9), ("P8J03", 10), ("M6A2", 4),
    ("N3W27", 18), ("N3W14", 17), ("N3W14E", 17), ("Q4T23B", 12), ("Q4T23A", 12), ("Q4T23", 12),
    ("Q4T23C", 12), ("F2N47", 12), ("Q4T82", 13), ("Q4T69", 12), ("Q4TZ91", 12), ("Q4T35", 14),
    ("N3W14V2", 17), ("N3W14V20", 17), ("K2A1", 1), ("K2B4", 2), ("K2C7", 8), ("L5Q80", 17),
    ("M6B5", 5), ("M6C1", 6), ("M6D9", 7), ("Q4T11", 11), ("Q4T58", 15), ("R7G04", 16),
    ("R7G08", 16), ("Q4T007", 12), ("F2N31", 17), ("S5V2", 19), ("S5V2_IN", 19), ("Q4T69B", 12),
    ("Q4T82C", 13), ("Q4TZ9X", 12),
)
MODELS = [model for model, _ in CHIP_DECODERS]
DECODER = dict(CHIP_DECODERS)
# The sample firmware of each decoder's family.
FAMILY = {1: "f", 2: "g", 3: "d", 4: "a", 5: "a", 6: "a", 7: "a", 8: "h", 9: "d", 10: "d", 11: "a", 12: "b",
          13: "b", 14: "a", 15: "a", 16: "c", 17: "d", 18: "d", 19: "e"}


def sample_path(samples, model):
    return os.path.join(samples, f"family-{FAMILY[DECODER[model]]}.hex")


def programming_args(model):
    """What `program` needs beyond the chip and file to program a chip of the model at once."""
    # S5V2 chips are programmed through a target (3: program the APP); others program at once.
    return ["--target", "3"] if model.startswith("S5V2") else []


def listing_problems(listed):
    """Differences between the `chips --json` entries and the table, as readable lines."""
    problems = []
    got = [entry.get("model") for entry in listed]
    if got != MODELS:
        missing = [m for m in MODELS if m not in got]
        extra = [m for m in got if m not in MODELS]
        problems.append(f"models differ from the 38 of the table: missing {missing}, extra {extra}"
                        + ("" if missing or extra else ", order differs"))
    for entry in listed:
        model = entry.get("model")
        if model in DECODER and entry.get("decoder") != DECODER[model]:
            problems.append(f"{model}: decoder {entry.get('decoder')}, the table says {DECODER[model]}")
    return problems
