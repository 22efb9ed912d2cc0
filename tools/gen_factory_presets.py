#!/usr/bin/env python3
"""Generates the factory preset bank and the example preset from readable sources.

Sources (in this folder):
  factory_presets.txt   the 282 factory records, one block each (format below)
  example_preset.txt    the example preset, in the same block format

Outputs (relative to the output folder, the repository root by default):
  data/factory_presets.cpp   kFactoryPresets
  data/example_presets.cpp   examplePresetsText(): a JSON array holding the example
                             preset in the preset-file format (two-space indent, CRLF,
                             keys in byte order, every parameter's plain value)

Block format: a header line "[index] name | category", then lines "key: value":
  slicer: N          slicer steps from pattern N
  sample: S stem     source S (1..8) plays "Factory/<stem>.wav"; the example preset
                     may list several sources, as S,T
  author: Name       the record's author (else the bank's default)
  set: tokens        the parameters the preset sets, in order (may repeat)
  text: sentence     the one-sentence description
Blocks are separated by blank lines; "#" starts a comment line.

Tokens of "set" (empty fields are skipped; choice values may be labels, with "_" for
a space; numbers given for a choice are its plain value):
  id=v                       any parameter by id
  K.Suffix=v                 oscKSuffix (K = 1..8)
  n=K                        oscCount (K sources)
  wK=wave  tK=type           oscKWave, oscKType
  amp=a,d,s,r                amp envelope of sources 1..n; ampK=... of source K only
  f=type,cutoff,res          filter A (filter1...); fb=... switches filter B on and sets it
  fenv=env,a,d,s,r  fkey=x   filter A envelope amount and times; key tracking
  flfo=rate,depth,shape      filter A's first LFO
  fK=type,cutoff,res         source K's first filter; fenvK=env,a,d,s,r; flfoK=rate,depth,shape,dest
  resK=model,exciter,structure,bright,damping,strike    resonator source K
  fmK=algorithm,carrier,modulator,index,feedback        FM source K
  pdK=shape,shape2,amount,resonance,env                 phase-distortion source K
  airK=type,colour,track                                air source K
  smpK=mode,pos,length       source K plays its sample; grainK=grain,density,spray
  ens=mix,rate,depth  cho=mix,rate,depth   ensemble or chorus
  ph=rate,depth,feedback     phaser
  dly=mix,feedback,note      delay
  hall=mix,decay,size  shim=mix,decay,amount  spring=mix,decay   reverb
  wow=depth,rate  flut=depth,rate  crush=bits,rate,mix  tape=drive,hiss,machine
  vinyl=crackle,noise,wear  drift=depth,rate                        lo-fi
  arp=mode,rate,octaves,gate  chord=type,quality  slice=rate,depth,gate
  vib=rate,depth  glide=t  sweep=semitones,time  vol=dB

Usage: gen_factory_presets.py [--out-dir DIR] [--stats]
Standard library only.
"""

import argparse
import json
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MAX_VALUES = 96
SLICER_PATTERNS = 13
FORBIDDEN_TEXT = re.compile(r'["\\\x00-\x1f\x7f]')


def fail(message):
    sys.exit("gen_factory_presets: " + message)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


# ---------------------------------------------------------------------------
# The parameter table, read from the committed generated source.

ROW = re.compile(r'\s*\{"(\w+)", "[^"]*", "\w+", ParamKind::(\w+), ([-\d.e]+)f, ([-\d.e]+)f, '
                 r'([-\d.e]+)f, [-\d.e]+f, "[^"]*", "([^"]*)", ([-\d.e]+)f\},\s*// (\d+)')


class Param:
    def __init__(self, index, pid, kind, lo, hi, default, choices, step, default_text):
        self.index, self.id, self.kind = index, pid, kind
        self.lo, self.hi, self.default, self.step = lo, hi, default, step
        self.choices = choices.split("|") if choices else []
        self.default_text = default_text


def read_params():
    path = os.path.join(ROOT, "data", "param_table.cpp")
    params = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                pid, kind, lo, hi, default, choices, step, index = m.groups()
                if int(index) != len(params):
                    fail("parameter table out of order at " + pid)
                params.append(Param(len(params), pid, kind, f32(lo), f32(hi), f32(default), choices,
                                    f32(step), default))
    if len(params) != 1197:
        fail("expected 1197 parameters, read %d" % len(params))
    return params, {p.id: p for p in params}


# ---------------------------------------------------------------------------
# Values: kept as the decimal text the source gives, checked against the table.

def number_text(text):
    """Canonical text of a number: what the float of it prints with %g."""
    value = f32(float(text))
    canonical = "%g" % value
    if f32(float(canonical)) != value or float(canonical) != float(text):
        fail("value %s does not survive as a float with six significant digits" % text)
    return canonical


def resolve_value(param, raw):
    raw = raw.strip()
    if param.kind in ("Choice", "Toggle") and not re.fullmatch(r"-?[\d.]+(e-?\d+)?", raw):
        label = raw.replace("_", " ")
        if raw.startswith("@"):
            label = raw[1:]
        matches = [i for i, c in enumerate(param.choices) if c.lower() == label.lower()]
        if len(matches) != 1:
            fail("%s has no choice %r (choices: %s)" % (param.id, raw, "|".join(param.choices)))
        return str(matches[0])
    return number_text(raw)


def check_value(param, text):
    v = f32(float(text))
    if not (param.lo <= v <= param.hi):
        fail("%s = %s is outside %g..%g" % (param.id, text, param.lo, param.hi))
    if param.kind in ("Choice", "Toggle") and v != int(v):
        fail("%s = %s is not a whole number" % (param.id, text))
    if param.step > 0 and abs(v / param.step - round(v / param.step)) > 1e-6:
        fail("%s = %s is not a multiple of its step" % (param.id, text))


# ---------------------------------------------------------------------------
# Token expansion.

SOURCE_SHORTHANDS = {
    # token: (type to set first or None, field suffixes)
    "f": (None, ["Filter1Type", "Filter1Cutoff", "Filter1Res"]),
    "fenv": (None, ["Filter1Env", "Filter1Attack", "Filter1Decay", "Filter1Sustain", "Filter1Release"]),
    "flfo": (None, ["Filter1LfoARate", "Filter1LfoADepth", "Filter1LfoAShape", "Filter1LfoADest"]),
    "res": ("Resonator", ["Model", "Exciter", "Structure", "Bright", "Damping", "Strike"]),
    "fm": ("FM", ["FmAlgorithm", "FmCarrier", "FmModulator", "FmIndex", "FmFeedback"]),
    "pd": ("Phase_distortion", ["PdShape", "PdShape2", "PdAmount", "PdResonance", "PdEnv"]),
    "air": ("Air", ["AirType", "AirColour", "AirTrack"]),
    "smp": (None, ["Mode", "Pos", "Length"]),
    "grain": (None, ["Grain", "Density", "Spray"]),
    "amp": (None, ["AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease"]),
}

GLOBAL_SHORTHANDS = {
    # token: (switches set first, field ids)
    "f": ([], ["filter1Type", "filter1Cutoff", "filter1Res"]),
    "fb": ([("filter2On", "1")], ["filter2Type", "filter2Cutoff", "filter2Res"]),
    "fenv": ([], ["filter1Env", "filter1Attack", "filter1Decay", "filter1Sustain", "filter1Release"]),
    "fkey": ([], ["filter1Key"]),
    "flfo": ([], ["filter1LfoARate", "filter1LfoADepth", "filter1LfoAShape"]),
    "ens": ([("fxOn", "1")], ["fxMix", "fxRate", "fxDepth"]),
    "cho": ([("fxOn", "1"), ("fxType", "1")], ["fxMix", "fxRate", "fxDepth"]),
    "ph": ([("phaserOn", "1")], ["phaserRate", "phaserDepth", "phaserFeedback"]),
    "dly": ([("delayOn", "1")], ["delayMix", "delayFeedback", "delayNote"]),
    "hall": ([("reverbOn", "1")], ["reverbMix", "reverbDecay", "reverbSize"]),
    "shim": ([("reverbOn", "1"), ("reverbType", "1")], ["reverbMix", "reverbDecay", "reverbShimmer"]),
    "spring": ([("reverbOn", "1"), ("reverbType", "2")], ["reverbMix", "reverbDecay"]),
    "wow": ([("wowOn", "1")], ["wowDepth", "wowRate"]),
    "flut": ([("flutterOn", "1")], ["flutterDepth", "flutterRate"]),
    "crush": ([("crushOn", "1")], ["crushBits", "crushRate", "crushMix"]),
    "tape": ([("tapeOn", "1")], ["tapeDrive", "tapeHiss", "tapeMachine"]),
    "vinyl": ([("vinylOn", "1")], ["vinylCrackle", "vinylNoise", "vinylWear"]),
    "drift": ([("driftOn", "1")], ["driftDepth", "driftRate"]),
    "arp": ([("arpOn", "1")], ["arpMode", "arpRate", "arpOctaves", "arpGate"]),
    "chord": ([("chordOn", "1")], ["chordType", "chordQuality"]),
    "slice": ([("slicerOn", "1")], ["slicerRate", "slicerDepth", "slicerGate"]),
    "vib": ([], ["vibRate", "vibDepth"]),
    "glide": ([], ["glide"]),
    "sweep": ([], ["sweep", "sweepTime"]),
    "vol": ([], ["volume"]),
}


class Record:
    def __init__(self, index, name, category, line):
        self.index, self.name, self.category, self.line = index, name, category, line
        self.slicer = -1
        self.sample = None  # (first source 0..7, file text)
        self.sample_sources = []  # every source (1..8) that plays the sample
        self.author = None
        self.tokens = []
        self.text = None
        self.values = []  # [(param, value text)] in order
        self.sources = 1


def expand(record, by_id):
    assigned = {}

    def put(pid, raw):
        param = by_id.get(pid)
        if param is None:
            fail("record %d: unknown parameter %s" % (record.index, pid))
        text = resolve_value(param, raw)
        check_value(param, text)
        if pid in assigned:
            fail("record %d sets %s twice" % (record.index, pid))
        assigned[pid] = text
        record.values.append((param, text))

    def fields(token, values, ids):
        parts = values.split(",")
        if len(parts) > len(ids):
            fail("record %d: too many fields in %s" % (record.index, token))
        for pid, raw in zip(ids, parts):
            if raw != "":
                put(pid, raw)

    for token in record.tokens:
        if "=" not in token:
            fail("record %d: token %r has no '='" % (record.index, token))
        key, value = token.split("=", 1)
        m = re.fullmatch(r"([1-8])\.(\w+)", key)
        if m:
            put("osc%s%s" % m.groups(), value)
            continue
        if key == "n":
            record.sources = int(value)
            put("oscCount", str(record.sources - 1))
            continue
        m = re.fullmatch(r"([wt])([1-8])", key)
        if m:
            put("osc%s%s" % (m.group(2), "Wave" if m.group(1) == "w" else "Type"), value)
            continue
        if key == "amp":
            for k in range(1, record.sources + 1):
                fields(token, value, ["osc%d%s" % (k, s) for s in SOURCE_SHORTHANDS["amp"][1]])
            continue
        m = re.fullmatch(r"([a-z]+)([1-8])", key)
        if m and m.group(1) in SOURCE_SHORTHANDS:
            kind, k = m.group(1), m.group(2)
            set_type, suffixes = SOURCE_SHORTHANDS[kind]
            if set_type:
                put("osc%sType" % k, set_type)
            if kind == "smp":
                put("osc%sWave" % k, "Sample")
            fields(token, value, ["osc%s%s" % (k, s) for s in suffixes])
            continue
        if key in GLOBAL_SHORTHANDS:
            switches, ids = GLOBAL_SHORTHANDS[key]
            for pid, raw in switches:
                put(pid, raw)
            fields(token, value, ids)
            continue
        put(key, value)


def check_record(record, by_id):
    where = "record %d (%s)" % (record.index, record.name)
    if len(record.values) > MAX_VALUES:
        fail("%s has %d values, more than %d" % (where, len(record.values), MAX_VALUES))
    for text in (record.name, record.category, record.text or "", record.author or "",
                 record.sample[1] if record.sample else ""):
        if FORBIDDEN_TEXT.search(text):
            fail("%s: text %r holds a quote, backslash or control character" % (where, text))
    if record.text is None:
        fail("%s has no description" % where)
    waves = {}
    for param, text in record.values:
        if param.id.startswith("slicerStep"):
            fail("%s sets %s: slicer steps come from the pattern only" % (where, param.id))
        m = re.fullmatch(r"osc([1-8])(\w+)", param.id)
        if m:
            k = int(m.group(1))
            if k > record.sources and not re.fullmatch(r"(Key|Vel)(Low|High)", m.group(2)):
                fail("%s sets %s of a source that does not play" % (where, param.id))
            if m.group(2) == "Wave":
                waves[k] = int(text)
    for source in record.sample_sources:
        if waves.get(source) != 40:
            fail("%s names a sample for source %d, which does not play the sample" % (where, source))
    for k, wave in waves.items():
        if wave == 39:
            fail("%s uses the user wavetable, which a factory preset cannot bring" % where)
        if wave == 40 and k not in record.sample_sources:
            fail("%s plays a sample on source %d without naming one" % (where, k))
    if not (-1 <= record.slicer < SLICER_PATTERNS):
        fail("%s: no slicer pattern %d" % (where, record.slicer))


# ---------------------------------------------------------------------------
# Reading the block source.

def read_blocks(path, by_id):
    records = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                current = None
                continue
            m = re.fullmatch(r"\[(\d+)\] (.+?) \| (.+)", line)
            if m:
                current = Record(int(m.group(1)), m.group(2), m.group(3), number)
                records.append(current)
                continue
            if current is None:
                fail("%s:%d: a line outside a block" % (path, number))
            m = re.fullmatch(r"(\w+): ?(.*)", line)
            if not m:
                fail("%s:%d: not a key: value line" % (path, number))
            key, value = m.groups()
            if key == "set":
                current.tokens += value.split()
            elif key == "text":
                if current.text is not None:
                    fail("%s:%d: a second description" % (path, number))
                current.text = value
            elif key == "slicer":
                current.slicer = int(value)
            elif key == "author":
                current.author = value
            elif key == "sample":
                sources, stem = value.split(" ", 1)
                current.sample_sources = [int(k) for k in sources.split(",")]
                current.sample = (current.sample_sources[0] - 1, "Factory/%s.wav" % stem)
            else:
                fail("%s:%d: unknown key %s" % (path, number, key))
    for r in records:
        expand(r, by_id)
        check_record(r, by_id)
    return records


# ---------------------------------------------------------------------------
# Output.

def header(source):
    return ("// Generated by tools/gen_factory_presets.py from tools/%s. Do not edit\n"
            "// by hand: change the source and run the generator again.\n" % source)


def c_text(text):
    return '"%s"' % text if text is not None else "nullptr"


def c_float(text):
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def write_bank(records, path):
    out = [header("factory_presets.txt"), "// The factory preset bank, in the editor's list order; constant data.\n\n",
           '#include "data/factory_presets.h"\n\n', "namespace velquorin {\n\n",
           "constinit const FactoryPreset kFactoryPresets[kFactoryPresetCount] = {\n"]
    for r in records:
        out.append("    // %d\n" % r.index)
        out.append("    {%s, %s,\n" % (c_text(r.name), c_text(r.category)))
        out.append("     %s,\n" % c_text(r.text))
        out.append("     %d,\n" % len(r.values))
        if r.values:
            out.append("     {\n")
            for param, text in r.values:
                out.append("         {%d, %s},  // %s\n" % (param.index, c_float(text), param.id))
            out.append("     },\n")
        else:
            out.append("     {},\n")
        sample_file = r.sample[1] if r.sample else None
        sample_source = r.sample[0] if r.sample else 0
        out.append("     %d, %s, %d, %s},\n" % (r.slicer, c_text(sample_file), sample_source, c_text(r.author)))
    out.append("};\n\n}  // namespace velquorin\n")
    write(path, "".join(out))


def json_number(text):
    value = float(text)
    return int(value) if value == int(value) else value


def example_preset_json(record, params):
    chosen = {param.id: text for param, text in record.values}
    values = {}
    for p in params:
        values[p.id] = json_number(chosen.get(p.id, number_text(p.default_text)))
    slots = ["env1", "env2", "lfo1", "lfo2", "lfo3", "lfo4"] + ["m%d" % i for i in range(1, 9)]
    preset = {
        "author": record.author or "Brannoch",
        "category": record.category,
        "description": record.text,
        "format": "velquorin-preset",
        "macros": {"links": [], "names": [""] * 8},
        "mods": {slot: "" for slot in slots},
        "name": record.name,
        "pack": "Factory",
        "samples": record.example_samples,
        "values": values,
        "version": 1,
    }
    text = json.dumps([preset], indent=2, sort_keys=True, ensure_ascii=False)
    return text.replace("\n", "\r\n")


def write_example(text, path):
    lines = text.split("\r\n")
    out = [header("example_preset.txt"), "// The example presets: a JSON array in the preset-file format, CRLF line ends.\n\n",
           '#include "data/embedded_texts.h"\n\n', "namespace velquorin {\n\n", "namespace {\n\n",
           "constexpr char kExamplePresets[] =\n"]
    for i, line in enumerate(lines):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"')
        end = "\\r\\n" if i + 1 < len(lines) else ""
        out.append('    "%s%s"\n' % (escaped, end))
    out[-1] = out[-1].rstrip("\n") + ";\n"
    out.append("\n}  // namespace\n\n")
    out.append("std::string_view examplePresetsText() { return {kExamplePresets, sizeof kExamplePresets - 1}; }\n\n")
    out.append("}  // namespace velquorin\n")
    write(path, "".join(out))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", default=ROOT)
    parser.add_argument("--stats", action="store_true", help="print counts instead of writing")
    args = parser.parse_args()

    params, by_id = read_params()
    records = read_blocks(os.path.join(HERE, "factory_presets.txt"), by_id)
    if [r.index for r in records] != list(range(len(records))) or len(records) != 282:
        fail("the bank must hold records 0..281 in order")
    for r in records:
        if len(r.sample_sources) > 1:
            fail("record %d: a factory record plays its sample on one source only" % r.index)

    examples = read_blocks(os.path.join(HERE, "example_preset.txt"), by_id)
    if len(examples) != 1:
        fail("example_preset.txt must hold exactly one block")
    example = examples[0]
    example.example_samples = {"osc%d" % k: example.sample[1] for k in example.sample_sources}
    example_text = example_preset_json(example, params)

    if args.stats:
        counts = [len(r.values) for r in records]
        print("records %d, values %d, largest %d (record %d)" %
              (len(records), sum(counts), max(counts), counts.index(max(counts))))
        print("example preset %d bytes" % len(example_text.encode("utf-8")))
        return

    write_bank(records, os.path.join(args.out_dir, "data", "factory_presets.cpp"))
    write_example(example_text, os.path.join(args.out_dir, "data", "example_presets.cpp"))


if __name__ == "__main__":
    main()
