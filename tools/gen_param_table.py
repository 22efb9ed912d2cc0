#!/usr/bin/env python3
"""Generates the parameter table and its named indices from the templates below.

The table is written out as 1197 literal rows so that it is constant data with no
run-time construction. Outputs (relative to the output folder, the repository root
by default):
  data/param_table.cpp   kParamTable
  engine/params/param_index.h   velquorin::param, named indices and block helpers

Usage: gen_param_table.py [--out-dir DIR]
Standard library only.
"""

import argparse
import decimal
import os
import struct
import sys

# ---------------------------------------------------------------------------
# Choice lists; a choice's plain value is the 0-based label number.

CHOICES = {
    "waves": "Saw|Square|Triangle|Filter Sweep|PWM|Formant|Choir|Glass|Organ|Sync|Comb|Sine|"
             "Saw Square|Octaves|Fifths|Overtone|Odd Even|Bell|Metal|Reso Sweep|Strings|Shimmer|"
             "Wood|Stone|Harmonic Ladder|Fold|Phase Dist|Noise|Pink Noise|Reso PD|Bitstep|Drive|"
             "Tilt|Square Sync|Notch Sweep|Ring|Rectify|Square Build|Saw Stack|User|Sample",
    "curves": "Lin|Log|Exp",
    "LFO shapes": "Sine|Triangle|Saw up|Saw down|Square|Random|Smooth random",
    "polarities": "Bipolar|Unipolar",
    "filter LFO targets": "Cutoff|Resonance|Key track|Envelope",
    "filter types": "LP 24|LP 12|BP|HP|Notch|Peak|Low shelf|High shelf|All-pass|Vox",
    "velocity amounts": "Off|Low|Medium|High",
    "routings": "Series|Parallel",
    "air types": "White|Pink|Breath|Grain",
    "source types": "Wave|Resonator|FM|Phase distortion|Air",
    "matrix sources": "Velocity|Aftertouch|Key|Mod wheel|LFO 1|LFO 2|LFO 3|LFO 4|Env 1|Env 2",
    "PD shapes": "Saw|Square|Pulse|Double sine|Saw pulse|Reso 1|Reso 2|Reso 3",
    "FM algorithms": "Pairs|Stack|Twin stacks|Stack and pair|One to many|Many to one|Branch|Bell|"
                     "Half additive|Additive",
    "sample modes": "One-shot|Loop|Grains",
    "second PD shapes": "Off|Saw|Square|Pulse|Double sine|Saw pulse|Reso 1|Reso 2|Reso 3",
    "resonator models": "Modal|String",
    "resonator inputs": "Internal|1|2|3|4|5|6|7|8",
    "exciters": "Impulse|Noise|Mallet|Pluck|Blow|Particle|Bow",
    "FM ratio modes": "Harmonic|Free|Fixed",
    "FM carrier envelopes": "Amp|Own",
    "lo-fi places": "Pre|Post|Out",
    "noise modes": "Follow|Always",
    "note values": "1/32|1/16 T|1/16|1/8 T|1/16 D|1/8|1/4 T|1/8 D|1/4|1/2 T|1/4 D|1/2",
    "mod wheel targets": "Vibrato|Cutoff|Position|Vowel|FM carrier ratio|FM mod ratio|FM index|"
                         "FM harmonics|FM feedback|FM detune|FM mix|FM mod env|PD amount|PD resonance",
    "arpeggiator modes": "Up|Down|Up Down|Down Up|Random|As played|Chord",
    "delay modes": "Stereo|Ping-pong",
    "drift shapes": "Smooth|Steps",
    "wow shapes": "Sine|Random",
    "slicer places": "Pre|Post",
    "shimmer intervals": "Octave|Fifth|Two octaves|Octave down",
    "chord qualities": "Maj|Min",
    "reverb types": "Hall|Shimmer|Spring",
    "ensemble types": "Ensemble|Chorus",
    "tape machines": "Cassette|VHS",
    "phaser stages": "4|8",
    "chord types": "2nd inv|1st inv|Triad|Sus2|Sus4|Alt 5th|7th",
    "slicer lengths": "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16",
    "source counts": "1|2|3|4|5|6|7|8",
    "arpeggiator octaves": "1|2|3|4",
    "slicer steps": "1/4|1/8|1/8 T|1/16|1/16 T|1/32",
}
TOGGLE_CHOICES = "Off|On"

SECTIONS = ("osc", "allsources", "filter", "pitch", "vibrato", "chord", "ensemble", "phaser",
            "lofi", "delay", "reverb", "slicer", "tempo", "arp", "mod", "output", "lfo",
            "envelope", "matrix", "macro")
UNITS = ("%", "s", "Hz", "note", "vel", "st", "pan", "ratio", "ct", "deg", "bit", "BPM", "dB", "")

# ---------------------------------------------------------------------------
# Row templates. A template is a dict with every field but id, name and section,
# plus the key/suffix and the name part it contributes.


def toggle(key, name, default):
    return dict(key=key, name=name, kind="Toggle", min=0, max=1, default=default, skew=1,
                unit="", choices=TOGGLE_CHOICES, step=0)


def choice(key, name, maximum, default, list_name):
    return dict(key=key, name=name, kind="Choice", min=0, max=maximum, default=default, skew=1,
                unit="", choices=CHOICES[list_name], step=0)


def cont(key, name, minimum, maximum, default, skew, unit, step=0):
    return dict(key=key, name=name, kind="Continuous", min=minimum, max=maximum, default=default,
                skew=skew, unit=unit, choices="", step=step)


# A source's own parameters, block offsets 0..62.
SOURCE_TEMPLATE = [
    toggle("On", "On", 1),
    choice("Wave", "Wave", 40, 11, "waves"),
    cont("Pos", "Position", 0, 1, 0, 1, "%"),
    cont("Level", "Level", 0, 1, 1, 1, "%"),
    cont("Pitch", "Pitch", -24, 24, 0, 1, "st", step=1),
    cont("Pan", "Pan", -1, 1, 0, 1, "pan"),
    cont("Sub", "Sub", 0, 1, 0, 1, "%"),
    choice("Mode", "Mode", 2, 1, "sample modes"),
    cont("Length", "Length", 0, 1, 1, 1, "%"),
    cont("Grain", "Grain", 0.01, 0.5, 0.12, 2, "s"),
    cont("Density", "Density", 1, 50, 12, 2, "Hz"),
    cont("Spray", "Spray", 0, 1, 0.2, 1, "%"),
    choice("Type", "Type", 4, 0, "source types"),
    choice("Exciter", "Exciter", 6, 2, "exciters"),
    choice("Input", "Input", 8, 0, "resonator inputs"),
    toggle("Gate", "Gate", 1),
    cont("ExAttack", "Exciter attack", 0.0005, 5, 0.001, 3, "s"),
    cont("ExDecay", "Exciter decay", 0.005, 10, 0.2, 3, "s"),
    cont("ExSustain", "Exciter sustain", 0, 1, 0, 1, "%"),
    cont("Colour", "Colour", 0, 1, 0.5, 1, "%"),
    choice("Model", "Model", 1, 0, "resonator models"),
    cont("Structure", "Structure", 0, 1, 0.25, 1, "%"),
    cont("Bright", "Brightness", 0, 1, 0.6, 1, "%"),
    cont("Damping", "Damping", 0, 1, 0.4, 1, "%"),
    cont("Strike", "Strike", 0, 1, 0.3, 1, "%"),
    toggle("Bbd", "BBD", 0),
    toggle("Invert", "Invert", 0),
    choice("FmAlgorithm", "FM algorithm", 9, 0, "FM algorithms"),
    choice("FmRatioMode", "FM ratio mode", 2, 0, "FM ratio modes"),
    choice("FmVelocity", "FM velocity", 3, 1, "velocity amounts"),
    choice("FmCarrierEnv", "FM carrier envelope", 1, 0, "FM carrier envelopes"),
    cont("FmCarrier", "FM carrier ratio", 0, 1, 0.2, 1, "%"),
    cont("FmModulator", "FM mod ratio", 0, 1, 0.2, 1, "%"),
    cont("FmIndex", "FM index", 0, 1, 0.3, 1, "%"),
    cont("FmHarmonics", "FM harmonics", 0, 1, 0, 1, "%"),
    cont("FmFeedback", "FM feedback", 0, 1, 0, 1, "%"),
    cont("FmDetune", "FM detune", 0, 1, 0, 1, "%"),
    cont("FmMix", "FM mix", 0, 1, 0.5, 1, "%"),
    cont("FmModEnv", "FM mod envelope", 0, 1, 0.4, 1, "%"),
    cont("Fold", "Wavefold", 0, 1, 0, 1, "%"),
    cont("Symmetry", "Symmetry", -1, 1, 0, 1, "%"),
    choice("PdShape", "PD shape", 7, 0, "PD shapes"),
    choice("PdShape2", "PD shape 2", 8, 0, "second PD shapes"),
    cont("PdAmount", "PD amount", 0, 1, 0.25, 1, "%"),
    cont("PdResonance", "PD resonance", 1, 16, 4, 2, "ratio"),
    cont("PdSkew", "PD skew", -1, 1, 0, 1, "%"),
    cont("PdEnv", "PD envelope", -1, 1, 0.5, 1, "%"),
    cont("PdAttack", "PD attack", 0.0005, 5, 0.001, 3, "s"),
    cont("PdDecay", "PD decay", 0.005, 10, 0.6, 3, "s"),
    cont("PdSustain", "PD sustain", 0, 1, 0.3, 1, "%"),
    cont("PdResEnv", "PD res envelope", -1, 1, 0, 1, "%"),
    choice("PdVelocity", "PD velocity", 3, 1, "velocity amounts"),
    choice("AirType", "Air type", 3, 0, "air types"),
    cont("AirColour", "Air colour", 0, 1, 0.6, 1, "%"),
    cont("AirTrack", "Air track", 0, 1, 0, 1, "%"),
    cont("AmpAttack", "Amp attack", 0.001, 20, 0.08, 3.5, "s"),
    choice("AmpAttackCurve", "Amp attack curve", 2, 1, "curves"),
    cont("AmpDecay", "Amp decay", 0.005, 10, 0.5, 3, "s"),
    choice("AmpDecayCurve", "Amp decay curve", 2, 2, "curves"),
    cont("AmpSustain", "Amp sustain", 0, 1, 1, 1, "%"),
    cont("AmpRelease", "Amp release", 0.005, 30, 0.6, 3.5, "s"),
    choice("AmpReleaseCurve", "Amp release curve", 2, 2, "curves"),
    choice("Routing", "Routing", 1, 0, "routings"),
]

# One filter block, offsets 0..26. The default of On depends on the filter (A on, B off).
FILTER_ON_DEFAULT = {1: 1, 2: 0}
FILTER_TEMPLATE = [
    toggle("On", "on", None),
    choice("Type", "type", 9, 0, "filter types"),
    cont("Cutoff", "cutoff", 20, 20000, 20000, 4, "Hz"),
    cont("Res", "resonance", 0, 1, 0, 1, "%"),
    cont("Key", "key track", 0, 1, 0, 1, "%"),
    cont("Env", "envelope", -1, 1, 0, 1, "%"),
    cont("Attack", "attack", 0.001, 5, 0.3, 3, "s"),
    choice("AttackCurve", "attack curve", 2, 1, "curves"),
    cont("Decay", "decay", 0.005, 10, 1, 3, "s"),
    choice("DecayCurve", "decay curve", 2, 2, "curves"),
    cont("Sustain", "sustain", 0, 1, 0.5, 1, "%"),
    cont("Release", "release", 0.005, 10, 1, 3, "s"),
    choice("ReleaseCurve", "release curve", 2, 2, "curves"),
    choice("LfoAShape", "LFO 1 shape", 6, 0, "LFO shapes"),
    cont("LfoARate", "LFO 1 rate", 0.02, 10, 0.2, 3, "Hz"),
    cont("LfoADepth", "LFO 1 depth", 0, 1, 0, 1, "%"),
    toggle("LfoAReset", "LFO 1 reset", 0),
    toggle("LfoASingle", "LFO 1 single shot", 0),
    choice("LfoAPolarity", "LFO 1 polarity", 1, 0, "polarities"),
    choice("LfoADest", "LFO 1 to", 3, 0, "filter LFO targets"),
    choice("LfoBShape", "LFO 2 shape", 6, 0, "LFO shapes"),
    cont("LfoBRate", "LFO 2 rate", 0.02, 10, 0.2, 3, "Hz"),
    cont("LfoBDepth", "LFO 2 depth", 0, 1, 0, 1, "%"),
    toggle("LfoBReset", "LFO 2 reset", 0),
    toggle("LfoBSingle", "LFO 2 single shot", 0),
    choice("LfoBPolarity", "LFO 2 polarity", 1, 0, "polarities"),
    choice("LfoBDest", "LFO 2 to", 3, 1, "filter LFO targets"),
]

FILTER_LETTER = {1: "A", 2: "B"}
SOURCE_COUNT = 8


def g(section, row):
    """A global row: key is the full id, name the full name."""
    row = dict(row)
    row["section"] = section
    return row


# Global rows from 937 to 1100; "FILTERS" stands for the two global filter blocks.
SLICER_STEP_DEFAULTS = [1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0]

GLOBAL_ROWS = [
    g("allsources", cont("tune", "Tune", -12, 12, 0, 1, "st")),
    g("allsources", cont("spread", "Spread", 0, 50, 0, 1, "ct")),
    g("filter", choice("filterRouting", "Routing", 1, 0, "routings")),
    "FILTERS",
    g("pitch", cont("glide", "Glide", 0, 5, 0, 3, "s")),
    g("vibrato", cont("vibRate", "Rate", 0.1, 12, 5, 1, "Hz")),
    g("vibrato", cont("vibDepth", "Depth", 0, 100, 0, 2, "ct")),
    g("pitch", cont("sweep", "Sweep", -48, 48, 0, 1, "st")),
    g("pitch", cont("sweepTime", "Time", 0.005, 2, 0.08, 3, "s")),
    g("chord", toggle("chordOn", "Chord mode", 0)),
    g("chord", choice("chordQuality", "Type", 1, 1, "chord qualities")),
    g("chord", toggle("chordBass", "Bass", 0)),
    g("chord", choice("chordType", "Chord", 6, 2, "chord types")),
    g("ensemble", toggle("fxOn", "On", 0)),
    g("ensemble", toggle("fxBbd", "BBD", 0)),
    g("ensemble", choice("fxType", "Type", 1, 0, "ensemble types")),
    g("ensemble", cont("fxRate", "Rate", 0, 1, 0.5, 1, "%")),
    g("ensemble", cont("fxDepth", "Depth", 0, 1, 0.6, 1, "%")),
    g("ensemble", cont("fxMix", "Mix", 0, 1, 0.7, 1, "%")),
    g("phaser", toggle("phaserOn", "On", 0)),
    g("phaser", choice("phaserStages", "Stages", 1, 0, "phaser stages")),
    g("phaser", cont("phaserRate", "Rate", 0.02, 8, 0.3, 3, "Hz")),
    g("phaser", cont("phaserDepth", "Depth", 0, 1, 0.5, 1, "%")),
    g("phaser", cont("phaserFeedback", "Feedback", -0.9, 0.9, 0, 1, "%")),
    g("phaser", cont("phaserWidth", "Width", 0, 180, 90, 1, "deg")),
    g("lofi", toggle("driftOn", "Drift on", 0)),
    g("lofi", cont("driftDepth", "Drift depth", 0, 50, 10, 1, "ct")),
    g("lofi", cont("driftRate", "Drift rate", 0.05, 2, 0.25, 2, "Hz")),
    g("lofi", choice("driftShape", "Drift shape", 1, 0, "drift shapes")),
    g("lofi", toggle("wowOn", "Wow on", 0)),
    g("lofi", cont("wowDepth", "Wow depth", 0, 50, 6, 2, "ct")),
    g("lofi", cont("wowRate", "Wow rate", 0.1, 2, 0.5, 2, "Hz")),
    g("lofi", choice("wowShape", "Wow shape", 1, 0, "wow shapes")),
    g("lofi", choice("wowPlace", "Wow place", 2, 1, "lo-fi places")),
    g("lofi", toggle("flutterOn", "Flutter on", 0)),
    g("lofi", cont("flutterDepth", "Flutter depth", 0, 20, 2, 2, "ct")),
    g("lofi", cont("flutterRate", "Flutter rate", 4, 14, 8, 1, "Hz")),
    g("lofi", choice("flutterPlace", "Flutter place", 2, 1, "lo-fi places")),
    g("lofi", toggle("crushOn", "Crush on", 0)),
    g("lofi", cont("crushMix", "Crush mix", 0, 1, 0.6, 1, "%")),
    g("lofi", cont("crushBits", "Crush bits", 4, 16, 12, 1, "bit")),
    g("lofi", cont("crushRate", "Crush rate", 2000, 48000, 28000, 2, "Hz")),
    g("lofi", choice("crushPlace", "Crush place", 2, 1, "lo-fi places")),
    g("lofi", toggle("tapeOn", "Tape on", 0)),
    g("lofi", cont("tapeDrive", "Tape drive", 0, 1, 0.4, 1, "%")),
    g("lofi", cont("tapeHiss", "Tape hiss", 0, 1, 0.2, 1, "%")),
    g("lofi", choice("tapeHissMode", "Tape hiss mode", 1, 0, "noise modes")),
    g("lofi", choice("tapePlace", "Tape place", 2, 1, "lo-fi places")),
    g("lofi", choice("tapeMachine", "Tape machine", 1, 0, "tape machines")),
    g("lofi", cont("tapeDropouts", "Tape dropouts", 0, 1, 0, 1, "%")),
    g("lofi", toggle("vinylOn", "Vinyl on", 0)),
    g("lofi", cont("vinylCrackle", "Vinyl crackle", 0, 1, 0.5, 1, "%")),
    g("lofi", cont("vinylNoise", "Vinyl noise", 0, 1, 0.3, 1, "%")),
    g("lofi", cont("vinylWear", "Vinyl wear", 0, 1, 0.4, 1, "%")),
    g("lofi", choice("vinylPlace", "Vinyl place", 2, 2, "lo-fi places")),
    g("lofi", choice("vinylMode", "Vinyl mode", 1, 0, "noise modes")),
    g("delay", toggle("delayOn", "On", 0)),
    g("delay", toggle("delayBbd", "BBD", 0)),
    g("delay", cont("delayMix", "Mix", 0, 1, 0.3, 1, "%")),
    g("delay", toggle("delaySync", "Sync", 1)),
    g("delay", cont("delayTime", "Time", 0.001, 2, 0.375, 3, "s")),
    g("delay", choice("delayNote", "Note", 11, 7, "note values")),
    g("delay", cont("delayFeedback", "Feedback", 0, 0.95, 0.4, 1, "%")),
    g("delay", choice("delayMode", "Mode", 1, 1, "delay modes")),
    g("delay", cont("delayLoCut", "Low cut", 20, 1000, 120, 3, "Hz")),
    g("delay", cont("delayHiCut", "High cut", 500, 20000, 6000, 3, "Hz")),
    g("reverb", toggle("reverbOn", "On", 0)),
    g("reverb", cont("reverbMix", "Mix", 0, 1, 0.3, 1, "%")),
    g("reverb", cont("reverbPredelay", "Pre-delay", 0, 0.25, 0.02, 2, "s")),
    g("reverb", cont("reverbSize", "Size", 0, 1, 0.6, 1, "%")),
    g("reverb", cont("reverbDecay", "Decay", 0.2, 20, 3.5, 3, "s")),
    g("reverb", cont("reverbDamp", "Damping", 0, 1, 0.4, 1, "%")),
    g("reverb", cont("reverbLoCut", "Low cut", 20, 1000, 120, 3, "Hz")),
    g("reverb", cont("reverbMod", "Mod", 0, 1, 0.3, 1, "%")),
    g("reverb", cont("reverbWidth", "Width", 0, 1, 1, 1, "%")),
    g("reverb", choice("reverbType", "Type", 2, 0, "reverb types")),
    g("reverb", toggle("reverbFreeze", "Freeze", 0)),
    g("reverb", cont("reverbShimmer", "Shimmer", 0, 1, 0.5, 1, "%")),
    g("reverb", choice("reverbShift", "Interval", 3, 0, "shimmer intervals")),
    g("slicer", toggle("slicerOn", "Slicer", 0)),
    g("slicer", choice("slicerRate", "Step", 5, 3, "slicer steps")),
    g("slicer", choice("slicerLength", "Length", 15, 15, "slicer lengths")),
    g("slicer", cont("slicerDepth", "Depth", 0, 1, 1, 1, "%")),
    g("slicer", cont("slicerGate", "Gate", 0.1, 1, 0.6, 1, "%")),
    g("tempo", cont("slicerTempo", "Tempo", 60, 200, 138, 1, "BPM")),
    g("slicer", choice("slicerPlace", "Place", 1, 0, "slicer places")),
] + [
    g("slicer", cont("slicerStep%d" % (k + 1), "Step %d" % (k + 1), 0, 1, d, 1, "%"))
    for k, d in enumerate(SLICER_STEP_DEFAULTS)
] + [
    g("arp", toggle("arpOn", "On", 0)),
    g("mod", toggle("arpHold", "Hold", 0)),
    g("arp", choice("arpMode", "Mode", 6, 0, "arpeggiator modes")),
    g("arp", choice("arpRate", "Step", 11, 2, "note values")),
    g("arp", choice("arpOctaves", "Octaves", 3, 0, "arpeggiator octaves")),
    g("arp", cont("arpGate", "Gate", 0.05, 1, 0.5, 1, "%")),
    g("arp", cont("arpSwing", "Swing", 0, 1, 0, 1, "%")),
    g("mod", choice("modDest", "Mod wheel", 13, 0, "mod wheel targets")),
    g("output", cont("volume", "Volume", -60, 24, -6, 1, "dB")),
]

# Patterned groups after volume: (helper name, count, section, rows). In a row, "<K>"
# in the id and the name is replaced by the number 1..count.
PATTERNED = [
    ("lfoBase", 4, "lfo", [
        choice("lfo<K>Shape", "LFO <K> shape", 6, 0, "LFO shapes"),
        cont("lfo<K>Rate", "LFO <K> rate", 0.02, 20, 1, 3, "Hz"),
        cont("lfo<K>Depth", "LFO <K> depth", 0, 1, 0.5, 1, "%"),
        toggle("lfo<K>Reset", "LFO <K> reset", 0),
        toggle("lfo<K>Single", "LFO <K> single shot", 0),
        choice("lfo<K>Polarity", "LFO <K> polarity", 1, 0, "polarities"),
    ]),
    ("envBase", 2, "envelope", [
        cont("env<K>Attack", "Envelope <K> attack", 0.001, 20, 0.5, 3.5, "s"),
        cont("env<K>Decay", "Envelope <K> decay", 0.005, 20, 1, 3.5, "s"),
        cont("env<K>Sustain", "Envelope <K> sustain", 0, 1, 0.5, 1, "%"),
        cont("env<K>Release", "Envelope <K> release", 0.005, 30, 1, 3.5, "s"),
        cont("env<K>Amount", "Envelope <K> amount", -1, 1, 0.5, 1, "%"),
        choice("env<K>AttackCurve", "Envelope <K> attack curve", 2, 0, "curves"),
        choice("env<K>DecayCurve", "Envelope <K> decay curve", 2, 2, "curves"),
        choice("env<K>ReleaseCurve", "Envelope <K> release curve", 2, 2, "curves"),
    ]),
    ("matrixBase", 8, "matrix", [
        choice("matrix<K>Source", "Matrix <K> source", 9, 0, "matrix sources"),
        cont("matrix<K>Amount", "Matrix <K> amount", -1, 1, 0, 1, "%"),
    ]),
    ("macroIndex", 8, "macro", [
        cont("macro<K>", "Macro <K>", 0, 1, 0, 1, "%"),
    ]),
    ("zoneBase", 8, "osc", [
        cont("osc<K>KeyLow", "<K> Key low", 0, 127, 0, 1, "note", step=1),
        cont("osc<K>KeyHigh", "<K> Key high", 0, 127, 127, 1, "note", step=1),
        cont("osc<K>VelLow", "<K> Velocity low", 1, 127, 1, 1, "vel", step=1),
        cont("osc<K>VelHigh", "<K> Velocity high", 1, 127, 127, 1, "vel", step=1),
    ]),
]

OSC_COUNT_ROW = g("osc", choice("oscCount", "Sources", 7, 0, "source counts"))

# ---------------------------------------------------------------------------
# Expansion


def make(row, ident, name, section, **override):
    out = dict(row)
    out.update(override)
    out["id"] = ident
    out["name"] = name
    out["section"] = section
    return out


def filter_block(id_prefix, name_prefix, section, which):
    rows = []
    for t in FILTER_TEMPLATE:
        extra = {"default": FILTER_ON_DEFAULT[which]} if t["key"] == "On" else {}
        rows.append(make(t, id_prefix + t["key"], name_prefix + t["name"], section, **extra))
    return rows


def expand():
    """Returns (rows, layout) where layout holds the block starts for the index header."""
    rows = [make(OSC_COUNT_ROW, OSC_COUNT_ROW["key"], OSC_COUNT_ROW["name"], "osc")]
    layout = {"sourceStarts": [], "filterStarts": [], "helpers": []}

    for n in range(1, SOURCE_COUNT + 1):
        layout["sourceStarts"].append(len(rows))
        for t in SOURCE_TEMPLATE:
            rows.append(make(t, "osc%d%s" % (n, t["key"]), "%d %s" % (n, t["name"]), "osc"))
        for f in (1, 2):
            rows += filter_block("osc%dFilter%d" % (n, f), "%d Filter %s " % (n, FILTER_LETTER[f]),
                                 "osc", f)

    for entry in GLOBAL_ROWS:
        if entry == "FILTERS":
            for f in (1, 2):
                layout["filterStarts"].append(len(rows))
                rows += filter_block("filter%d" % f, "Filter %s " % FILTER_LETTER[f], "filter", f)
        else:
            rows.append(make(entry, entry["key"], entry["name"], entry["section"]))

    for helper, count, section, group in PATTERNED:
        start = len(rows)
        layout["helpers"].append((helper, start, len(group), count))
        for k in range(1, count + 1):
            for t in group:
                rows.append(make(t, t["key"].replace("<K>", str(k)),
                                 t["name"].replace("<K>", str(k)), section))
    return rows, layout


def f32(value):
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


def validate(rows, layout):
    """Refuses to write a table that breaks the registry's invariants."""
    errors = []
    seen = set()
    for i, r in enumerate(rows):
        where = "row %d (%s)" % (i, r["id"])
        if r["id"] in seen:
            errors.append(where + ": duplicate id")
        seen.add(r["id"])
        lo, hi, d = f32(r["min"]), f32(r["max"]), f32(r["default"])
        if not (lo < hi and lo <= d <= hi):
            errors.append(where + ": range or default")
        if r["section"] not in SECTIONS:
            errors.append(where + ": section")
        if r["unit"] not in UNITS:
            errors.append(where + ": unit")
        if r["kind"] == "Continuous":
            if r["choices"] != "" or r["step"] not in (0, 1):
                errors.append(where + ": continuous fields")
        else:
            labels = r["choices"].split("|")
            if lo != 0 or hi != len(labels) - 1 or d != int(d):
                errors.append(where + ": choice range does not match its labels")
            if r["skew"] != 1 or r["step"] != 0 or r["unit"] != "":
                errors.append(where + ": toggle/choice fields")
            if r["kind"] == "Toggle" and r["choices"] != TOGGLE_CHOICES:
                errors.append(where + ": toggle labels")
    if len(rows) != 1197:
        errors.append("table has %d rows, expected 1197" % len(rows))
    if layout["sourceStarts"][1] - layout["sourceStarts"][0] != 117:
        errors.append("source block is not 117 rows")
    if errors:
        sys.exit("gen_param_table: " + "; ".join(errors))


# ---------------------------------------------------------------------------
# Output


def float_literal(value):
    """Shortest decimal text that reads back as the same 32-bit float, as a C++ literal."""
    v = f32(value)
    for digits in range(1, 10):
        text = "%.*e" % (digits - 1, v)
        if f32(float(text)) == v:
            break
    plain = format(decimal.Decimal(text).normalize(), "f")
    if "." not in plain:
        plain += ".0"
    return plain + "f"


def c_string(text):
    assert '"' not in text and "\\" not in text
    return '"' + text + '"'


HEADER_NOTE = "// Generated by tools/gen_param_table.py from its templates. Do not edit by hand:\n" \
              "// change the generator and run it again.\n"


def render_table(rows):
    out = [HEADER_NOTE,
           "// Every parameter of the synthesizer in index order; constant data, no run-time set-up.\n",
           "\n",
           '#include "engine/params/param_registry.h"\n',
           "\n",
           "namespace velquorin {\n",
           "\n",
           "constinit const ParamSpec kParamTable[kParamCount] = {\n"]
    for i, r in enumerate(rows):
        fields = [c_string(r["id"]), c_string(r["name"]), c_string(r["section"]),
                  "ParamKind::" + r["kind"], float_literal(r["min"]), float_literal(r["max"]),
                  float_literal(r["default"]), float_literal(r["skew"]), c_string(r["unit"]),
                  c_string(r["choices"]), float_literal(r["step"])]
        out.append("    {%s},  // %d\n" % (", ".join(fields), i))
    out += ["};\n", "\n", "}  // namespace velquorin\n"]
    return "".join(out)


def render_index(rows, layout):
    src_start = layout["sourceStarts"][0]
    block = layout["sourceStarts"][1] - src_start
    filter_size = len(FILTER_TEMPLATE)
    own = len(SOURCE_TEMPLATE)
    first_global = layout["sourceStarts"][-1] + block

    out = [HEADER_NOTE,
           "// Named parameter indices, so that no code computes a parameter number by hand.\n",
           "#pragma once\n",
           "\n",
           "#include <cstdint>\n",
           "\n",
           "namespace velquorin::param {\n",
           "\n",
           "// Every parameter outside the eight source blocks, by its id.\n"]
    for i, r in enumerate(rows):
        if i < src_start or i >= first_global:
            out.append("inline constexpr int32_t %s = %d;\n" % (r["id"], i))
    out += [
        "\n",
        "inline constexpr int32_t kSourceCount = %d, kSourceBlockSize = %d, kFilterBlockSize = %d;\n"
        % (SOURCE_COUNT, block, filter_size),
        "// Starts of the two filter blocks that work on the sum of the sources.\n",
        "inline constexpr int32_t filter1 = %d, filter2 = %d;\n" % tuple(layout["filterStarts"]),
        "\n",
        "// First parameter of source slot 0..7.\n",
        "constexpr int32_t sourceBase(int32_t slot) { return %d + kSourceBlockSize * slot; }\n"
        % src_start,
        "\n",
        "// Offsets inside a source block; Filter1 and Filter2 start its two filter blocks.\n",
        "namespace src {\n",
        "enum : int32_t {\n",
    ]
    for k, t in enumerate(SOURCE_TEMPLATE):
        out.append("    %s = %d,\n" % (t["key"], k))
    out += ["    Filter1 = %d,\n" % own,
            "    Filter2 = %d,\n" % (own + filter_size),
            "};\n",
            "}  // namespace src\n",
            "\n",
            "// Offsets inside a filter block (per source and global alike).\n",
            "namespace flt {\n",
            "enum : int32_t {\n"]
    for k, t in enumerate(FILTER_TEMPLATE):
        out.append("    %s = %d,\n" % (t["key"], k))
    out += ["};\n",
            "}  // namespace flt\n",
            "\n",
            "constexpr int32_t sourceParam(int32_t slot, int32_t offset) "
            "{ return sourceBase(slot) + offset; }\n",
            "// Filter block of a source: filter 0 is A, 1 is B.\n",
            "constexpr int32_t sourceFilterBase(int32_t slot, int32_t filter) {\n",
            "    return sourceBase(slot) + src::Filter1 + kFilterBlockSize * filter;\n",
            "}\n",
            "\n"]
    comments = {
        "lfoBase": "// LFO k = 0..3: Shape, Rate, Depth, Reset, Single, Polarity.",
        "envBase": "// Envelope k = 0..1: Attack, Decay, Sustain, Release, Amount, AttackCurve, "
                   "DecayCurve, ReleaseCurve.",
        "matrixBase": "// Matrix row k = 0..7: Source, Amount.",
        "macroIndex": "// Macro k = 0..7.",
        "zoneBase": "// Zone of source slot 0..7: KeyLow, KeyHigh, VelLow, VelHigh.",
    }
    for helper, start, stride, count in layout["helpers"]:
        arg = "slot" if helper == "zoneBase" else "k"
        out.append(comments[helper] + "\n")
        if stride == 1:
            out.append("constexpr int32_t %s(int32_t %s) { return %d + %s; }\n" % (helper, arg, start, arg))
        else:
            out.append("constexpr int32_t %s(int32_t %s) { return %d + %d * %s; }\n"
                       % (helper, arg, start, stride, arg))
    out += ["\n", "}  // namespace velquorin::param\n"]
    return "".join(out)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", default=repo, help="folder that receives data/ and engine/")
    args = parser.parse_args()

    rows, layout = expand()
    validate(rows, layout)
    write(os.path.join(args.out_dir, "data", "param_table.cpp"), render_table(rows))
    write(os.path.join(args.out_dir, "engine", "params", "param_index.h"), render_index(rows, layout))


if __name__ == "__main__":
    main()
