/*
 * Turns a patch body into a readable parameter sheet. kPatchMap lists every parameter in sheet
 * order: its section, group, label, offset into the body, its stride between tones, its size, its
 * highest raw value and the rule that shows it, with lookup texts and piecewise segments from the
 * tables above. ShowParameter reads the raw bytes and builds the shown text for one entry. Sheet
 * applies the map to a body, the common entries first and then each tone's block. SheetText,
 * SheetJson and CompareSheets all render or compare those entry lists, so every one of them
 * follows the map's order.
 */
#include "protocol/patch_map.h"

#include "protocol/sheet_parts.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tessaloom::protocol {

namespace {

// The instrument's texts, as its display and the usual listings spell them (the group A sequence
// keeps its known misprints: entry 4 names EN twice and entry 7 has an underscore).
constexpr const char* kCtrlSrc[] = {"MOD", "AFTER", "EXP", "BREATH", "P.BEND", "FOOT"};
// Index 0 is OFF and 1..4 are the tones, so Solo Sync Master's highest raw value of 4 reaches the
// last text.
constexpr const char* kSyncMaster[] = {"OFF", "TONE-A", "TONE-B", "TONE-C", "TONE-D"};
// Raw 0 shows "200" and raw 1 shows "400". The entry adds the unit Hz itself, so the texts hold
// only the numbers.
constexpr const char* kEqLow[] = {"200", "400"};
// 17 texts, matching Mid Frequency's highest raw value of 16.
constexpr const char* kEqMid[] = {"200",  "250",  "315",  "400",  "500",  "630",
                                  "800",  "1000", "1250", "1600", "2000", "2500",
                                  "3150", "4000", "5000", "6300", "8000"};
// Five texts for Mid Q's raw 0..4. A raw value above 4 is clamped by FromList to "9" and flagged
// out of range.
constexpr const char* kEqQ[] = {"0.5", "1", "2", "4", "9"};
constexpr const char* kEqHigh[] = {"4000", "8000"};
// Velocity Range's raw 0..2. Its highest raw value of 2 marks index 3 and above as out of range.
constexpr const char* kVeloRange[] = {"ALL", "LOW", "HIGH"};
// 15 effect destinations for Control Destination 1 and 2, whose highest raw value is 14.
constexpr const char* kFxDest[] = {"FX-BAL", "DS-DRV", "PH-MAN", "PH-RAT", "PH-DPT",
                                   "PH-RES", "PH-MIX", "EN-MIX", "CH-RAT", "CH-FDB",
                                   "CH-LVL", "DL-FDB", "DL-LVL", "RV-TIM", "RV-LVL"};
// 24 orders of the four group A blocks, raw 0..23.
constexpr const char* kSeqA[] = {
    "DS-PH-SP-EN", "DS-PH-EN-SP", "DS-SP-EN-PH", "DS-SP-PH-EN", "DS-EN-PH-EN", "DS-EN-PH-SP",
    "PH-DS-SP-EN", "PH_DS-EN-SP", "PH-SP-EN-DS", "PH-SP-DS-EN", "PH-EN-DS-SP", "PH-EN-SP-DS",
    "SP-PH-DS-EN", "SP-PH-EN-DS", "SP-DS-EN-PH", "SP-DS-PH-EN", "SP-EN-PH-DS", "SP-EN-DS-PH",
    "EN-PH-SP-DS", "EN-PH-DS-SP", "EN-SP-DS-PH", "EN-SP-PH-DS", "EN-DS-PH-SP", "EN-DS-SP-PH"};
// Six orders of the three group B blocks, raw 0..5.
constexpr const char* kSeqB[] = {"CHO-DLY-REV", "CHO-REV-DLY", "DLY-CHO-REV",
                                 "DLY-REV-CHO", "REV-CHO-DLY", "REV-DLY-CHO"};
// Seven types for Distortion Type's raw 0..6.
constexpr const char* kDistType[] = {"MELLOW DRIVE", "OVERDRIVE", "CRY DRIVE", "MELLOW DIST",
                                     "LIGHT DIST",   "FAT DIST",  "FUZZ DIST"};
// Serves both as the Wave Source list and as the text the Waveform rule puts in `needs` when the
// source byte is not 0.
constexpr const char* kWaveSrc[] = {"INT", "CARD", "EXP"};
constexpr const char* kToneDelayMode[] = {"NORMAL", "HOLD", "K-OFF N", "K-OFF D", "PLAYMATE"};
// 17 key-follow texts for the WG Key Follow's raw 0..16. The texts are not evenly spaced, so a
// list is used rather than arithmetic.
constexpr const char* kPitchKf[] = {"-100", "-50", "-20", "-10", "-5",  "0",   "5",   "10", "20",
                                    "50",   "98",  "99",  "100", "101", "102", "150", "200"};
constexpr const char* kFilterMode[] = {"HP", "BP", "LF"};
constexpr const char* kBiasDir[] = {"UPPER", "LOWER", "UP&LOW"};
constexpr const char* kTonePanX[] = {"RND", "ALT-L", "ALT-R"};
// 15 texts for TVA Pan Key Follow's raw 0..14.
constexpr const char* kPanKf[] = {"-100", "-70", "-50", "-40", "-30", "-20", "-10", "0",
                                  "10",   "20",  "30",  "40",  "50",  "70",  "100"};
// Eight waveforms for both LFOs' raw 0..7.
constexpr const char* kLfoWave[] = {"TRI", "SIN", "SAW", "SQU", "TRP", "S/H", "RND", "CHS"};
constexpr const char* kLfoOffset[] = {"+", "0", "-"};
// 12 destinations for the tone control sources' raw 0..11.
constexpr const char* kToneDest[] = {"PITCH",  "CUTOFF", "RES",    "LEVEL",  "P-LFO1", "P-LFO2",
                                     "F-LFO1", "F-LFO2", "A-LFO1", "A-LFO2", "LFO1-R", "LFO2-R"};
// The TwoTexts rule picks index 0 for raw 0 and index 1 for any other raw value, so each of these
// two-text tables needs exactly two entries.
constexpr const char* kLastLoudest[] = {"LAST", "LOUDEST"};
constexpr const char* kOffOn[] = {"OFF", "ON"};
constexpr const char* kNormalLegato[] = {"NORMAL", "LEGATO"};
constexpr const char* kTimeRate[] = {"TIME", "RATE"};

// Piecewise displays: a segment holds from its first raw value to the next segment's.
constexpr PiecewiseSegment kPhManual[] = {
    {0, 50, 10}, {26, 320, 0}, {27, 350, 30}, {50, 1100, 200}, {86, 8500, 500}};
// Raw 55 falls in {50, 5, 0.5} and shows 5 + 0.5 x 5 = 7.5 ms. Raw 0 shows 0.1.
constexpr PiecewiseSegment kChorusTime[] = {{0, 0.1, 0.1}, {50, 5, 0.5}, {60, 10, 1}};
// The delay-tap times, read from a tap's low byte when its high byte is 0. Low 60 shows 10 ms, and
// low 125 shows 200 + 20 x 9 = 380 ms.
constexpr PiecewiseSegment kDelayTime[] = {
    {0, 0.1, 0.1}, {50, 5, 0.5}, {60, 10, 1}, {100, 40, 10}, {116, 200, 20}};
// Reverb types ROOM1..HALL4, then GATE, REVERSE, FLYING1/2.
constexpr PiecewiseSegment kRevTimeA[] = {{0, 100, 100}, {80, 8000, 500}, {95, 16000, 1000}};
// One segment: raw n shows 5 + 5n, so raw 99 shows 500 ms.
constexpr PiecewiseSegment kRevTimeB[] = {{0, 5, 5}};
// A reverb type byte of 0..5 picks kRevTimeA for the time. A higher type picks kRevTimeB.
constexpr int kLastLongReverbType = 5;
// Reverb Type sits at offset 111 and Reverb Time at 115: 115 - 4 = 111.
constexpr int kReverbTypeBefore = 4;
// Above raw 100 these times are uncertain: raw 101 drops back to 100 ms.
constexpr PiecewiseSegment kToneDelay[] = {
    {0, 0, 10}, {101, 100, 100}, {126, 4500, 0}, {127, 5000, 0}};
// Raw 0..10 shows -100..0 in steps of 10. From raw 11 the steps are 5, so raw 50, the entry's
// highest, shows 5 + 5 x 39 = 200.
constexpr PiecewiseSegment kCutoffKf[] = {{0, -100, 10}, {11, 5, 5}};

// Indexed by the wave number minus one in the Waveform rule, and handed out as is by
// InternalWaveNames.
constexpr const char* kWaveInt[] = {
    "Syn Saw 1",   "Syn Saw 2",   "FAT Saw",      "FAT Square",   "Syn Pulse1",   "Syn Pulse2",
    "Syn Pulse3",  "Syn Pulse4",  "Syn Pulse5",   "Pulse Mod",    "Triangle",     "Syn Sine",
    "Soft Pad",    "Wire Str",    "MIDI Clav",    "Spark Vox1",   "Spark Vox2",   "Syn Sax",
    "Clav Wave",   "Cello Wave",  "BrightDigi",   "Cutters",      "Syn Bass",     "Rad Hose",
    "Vocal Wave",  "Wally Wave",  "Brusky lp",    "Digiwave",     "Can Wave 1",   "Can Wave 2",
    "EML 5th",     "Wave Scan",   "Nasty",        "Wave Table",   "Fine Wine",    "Funk Bass1",
    "Funk Bass2",  "Strat Sust",  "Harp Harm",    "Full Organ",   "Full Draw",    "Doo",
    "ZZZ Vox",     "Org Vox",     "Male Vox",     "Kalimba",      "Xylo",         "Marim Wave",
    "Log Drum",    "AgogoBells",  "Bottle Hit",   "Gamelan 1",    "Gamelan 2",    "Gamelan 3",
    "Tabla",       "Pole lp",     "Pluck Harp",   "Nylon Str",    "Hooky",        "Muters",
    "Klack Wave",  "Crystal",     "Digi Bell",    "FingerBell",   "Digi Chime",   "Bell Wave",
    "Org Bell",    "Scrape Gut",  "Start Atk",    "Hellow Bs",    "Piano Atk",    "EP Hard",
    "Clear Keys",  "EP Distone",  "Flute Push",   "Shami",        "Wood Crak",    "Klmba Atk",
    "Block",       "Org Atk 1",   "Org Atk 2",    "Cowbell",      "Sm Metal",     "StrikePole",
    "Pizz",        "Switch",      "Tuba Slap",    "Plink",        "Plunk",        "EP Atk",
    "TVF_Trig",    "Flute Tone",  "Pan Pipe",     "BottleBlow",   "Shaku Atk",    "FlugelWave",
    "French",      "WhiteNoise",  "Pink Noise",   "Pitch Wind",   "Vox Noise1",   "Vox Noise2",
    "CrunchWind",  "ThroatWind",  "Metal Wind",   "Windago",      "Anklungs",     "Wind Chime",
    "Ac Piano 1",  "SA Rhodes 1", "SA Rhodes 2",  "E.Piano 1",    "E.Piano 2",    "Clav 1",
    "Organ 1",     "Jazz Organ",  "Pipe Organ",   "Nylton GTR",   "6STR GTR",     "GTR HARM",
    "Mute GTR 1",  "Pop Strat",   "Stratus",      "SYN GTR",      " Harp 1",      "Pick Bass",
    "E.Bass",      "Fretless 1",  "Upright BS",   "Slap Bass 1",  "Slap & Pop",   "Slap Bass 2",
    "Slap Bass 3", "Flute 1",     "Trumpet 1",    "Trombone 1",   "Harmon Mute1", "Alto Sax 1",
    "Tenor Sax 1", "Blow Pipe",   "Trumpet SECT", "Strings",      "SYN VOX 1",    "SYN VOX 2",
    "Org Vox 2",   "Pop Voice",   "Fantasynth",   "Fanta Bell",   "Vibes",        "Steel Drums",
    "MMM Vox",     "Lead Wave",   "Feedbackwave", "Rattles",      "Tin Wave",     "Spectrum 1",
    "Solid Kick",  "Room Kick",   "808 K Long",   "Hard SN",      "808 SN",       "90's SN",
    "Bigshot SN",  "Power SN",    "Power Tom",    "Closed HH1",   "Closed HH2",   "Open HH",
    "Crash Cym",   "Ride Cym",    "808 Claps",    "Maraca",       "Cabasa Up",    "CabasaDown",
    "Slpa Cga",    "Mute Cga 1",  "Mute Cga 2",   "Hi Conga",     "Lo Conga",     "Snaps",
    "Tambourine",  "Cowbell 2",   "Saw +DC",      "Sqr +DC",      "Pulse1 +DC",   "Pulse2 +DC",
    "Pulse3 +DC",  "Pulse4 +DC",  "Pulse5 +DC",   "Triangle +DC", "Sine +DC",     "Loop 1",
    "Loop 2",      "Loop 3",      "Loop 4",
};
// Keeps the table and the count in step. The Waveform rule reads kWaveInt[number - 1] only when
// number <= kInternalWaveCount.
static_assert(std::size(kWaveInt) == kInternalWaveCount);

// The LFO Delay entries' highest raw value. This one value is shown as REL, and 0..100 are shown
// as numbers.
constexpr int kLfoDelayRelease = 101;
constexpr int kTonePanSpecial = 101; // 101..103: RND, ALT-L, ALT-R
// The same byte as the per-tone "Enabled" entry at offset 24, read by ToneEnabled.
constexpr int kToneLayerOffset = 24; // bit n: tone n switched on

// The sheet's order: the listing's position of every parameter. A tone's block is listed once,
// for tone A, and repeated for tones B..D. The pitch envelope's sustain level, which the usual
// listings leave out, sits between its neighbours in the body.
constexpr ParamDef kPatchMap[] = {
    {"Common", nullptr, "Patch Level", false, 16, 0, 1, 100, ShowRule::Number},
    {"Common", nullptr, "Patch Pan", false, 17, 0, 1, 100, ShowRule::Number, -50},
    {"Common", nullptr, "Analog Feel", false, 18, 0, 1, 100, ShowRule::Number},
    {"Common", nullptr, "Voice Priority", false, 19, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kLastLoudest},
    {"Common",
     nullptr,
     "Bender Range Down",
     false,
     20,
     0,
     1,
     48,
     ShowRule::Number,
     0,
     1,
     {},
     {},
     "semitones"},
    {"Common",
     nullptr,
     "Bender Range Up",
     false,
     21,
     0,
     1,
     12,
     ShowRule::Number,
     0,
     1,
     {},
     {},
     "semitones"},
    {"Common", nullptr, "Tone Control Source 1", false, 22, 0, 1, 5, ShowRule::List, 0, 1,
     kCtrlSrc},
    {"Common", nullptr, "Tone Control Source 2", false, 23, 0, 1, 5, ShowRule::List, 0, 1,
     kCtrlSrc},
    {"Common", nullptr, "Octave Switch", false, 117, 0, 1, 2, ShowRule::Number},
    {"Key Effects", nullptr, "Solo Switch", false, 30, 0, 1, 1, ShowRule::TwoTexts, 0, 1, kOffOn},
    {"Key Effects", nullptr, "Solo Legato", false, 31, 0, 1, 1, ShowRule::TwoTexts, 0, 1, kOffOn},
    {"Key Effects", nullptr, "Solo Sync Master", false, 32, 0, 1, 4, ShowRule::List, 0, 1,
     kSyncMaster},
    {"Key Effects", nullptr, "Portamento Switch", false, 26, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Key Effects", nullptr, "Portamento Mode", false, 27, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kNormalLegato},
    {"Key Effects", nullptr, "Portamento Type", false, 28, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kTimeRate},
    {"Key Effects", nullptr, "Portamento Time", false, 29, 0, 1, 100, ShowRule::Number},
    {"EQ", nullptr, "Low Frequency", false, 33, 0, 1, 1, ShowRule::List, 0, 1, kEqLow, {}, "Hz"},
    {"EQ", nullptr, "Low Gain", false, 34, 0, 1, 30, ShowRule::Number, -15, 1, {}, {}, "dB"},
    {"EQ", nullptr, "Mid Frequency", false, 35, 0, 1, 16, ShowRule::List, 0, 1, kEqMid, {}, "Hz"},
    {"EQ", nullptr, "Mid Q", false, 36, 0, 1, 4, ShowRule::List, 0, 1, kEqQ},
    {"EQ", nullptr, "Mid Gain", false, 37, 0, 1, 30, ShowRule::Number, -15, 1, {}, {}, "dB"},
    {"EQ", nullptr, "High Frequency", false, 38, 0, 1, 1, ShowRule::List, 0, 1, kEqHigh, {}, "Hz"},
    {"EQ", nullptr, "High Gain", false, 39, 0, 1, 30, ShowRule::Number, -15, 1, {}, {}, "dB"},
    {"Structure Type", nullptr, "Tone A/B Structure", false, 40, 0, 1, 5, ShowRule::Number},
    {"Structure Type", nullptr, "Tone C/D Structure", false, 41, 0, 1, 5, ShowRule::Number},
    {"Effects", nullptr, "Control Source 1", false, 63, 0, 1, 5, ShowRule::List, 0, 1, kCtrlSrc},
    {"Effects", nullptr, "Control Destination 1", false, 64, 0, 1, 14, ShowRule::List, 0, 1,
     kFxDest},
    {"Effects", nullptr, "Control Depth 1", false, 65, 0, 1, 100, ShowRule::Number, -50},
    {"Effects", nullptr, "Control Source 2", false, 66, 0, 1, 5, ShowRule::List, 0, 1, kCtrlSrc},
    {"Effects", nullptr, "Control Destination 2", false, 67, 0, 1, 14, ShowRule::List, 0, 1,
     kFxDest},
    {"Effects", nullptr, "Control Depth 2", false, 68, 0, 1, 100, ShowRule::Number, -50},
    {"Effects", nullptr, "Group A Sequence", false, 69, 0, 1, 23, ShowRule::List, 0, 1, kSeqA},
    {"Effects", nullptr, "Group B Sequence", false, 91, 0, 1, 5, ShowRule::List, 0, 1, kSeqB},
    {"Effects", nullptr, "Group A Block 1 Switch", false, 70, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group A Block 2 Switch", false, 71, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group A Block 3 Switch", false, 72, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group A Block 4 Switch", false, 73, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group B Block 1 Switch", false, 92, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group B Block 2 Switch", false, 93, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group B Block 3 Switch", false, 94, 0, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Effects", nullptr, "Group B Effects Balance", false, 62, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Distortion Type", false, 74, 0, 1, 6, ShowRule::List, 0, 1, kDistType},
    {"Effects", nullptr, "Distortion Drive", false, 75, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Distortion Level", false, 76, 0, 1, 100, ShowRule::Number},
    {"Effects",
     nullptr,
     "Phaser Manual",
     false,
     77,
     0,
     1,
     99,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kPhManual,
     "Hz"},
    {"Effects",
     nullptr,
     "Phaser Rate",
     false,
     78,
     0,
     1,
     99,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kRateHz,
     "Hz"},
    {"Effects", nullptr, "Phaser Depth", false, 79, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Phaser Resonance", false, 80, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Phaser Mix", false, 81, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 1", false, 82, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 2", false, 83, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 3", false, 84, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 4", false, 85, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 5", false, 86, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Band 6", false, 87, 0, 1, 30, ShowRule::Number},
    {"Effects", nullptr, "Spectrum Bandwidth", false, 88, 0, 1, 4, ShowRule::Number},
    {"Effects", nullptr, "Enhancer Sensitivity", false, 89, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Enhancer Mix", false, 90, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Delay Mode", false, 100, 0, 1, 2, ShowRule::List, 0, 1, kDelayMode},
    {"Effects",
     nullptr,
     "Delay Center Tap",
     false,
     101,
     0,
     2,
     125,
     ShowRule::DelayTap,
     0,
     1,
     {},
     {},
     "ms"},
    {"Effects", nullptr, "Delay Center Level", false, 103, 0, 1, 100, ShowRule::Number},
    {"Effects",
     nullptr,
     "Delay Left Tap",
     false,
     104,
     0,
     2,
     125,
     ShowRule::DelayTap,
     0,
     1,
     {},
     {},
     "ms"},
    {"Effects", nullptr, "Delay Left Level", false, 106, 0, 1, 100, ShowRule::Number},
    {"Effects",
     nullptr,
     "Delay Right Tap",
     false,
     107,
     0,
     2,
     125,
     ShowRule::DelayTap,
     0,
     1,
     {},
     {},
     "ms"},
    {"Effects", nullptr, "Delay Right Level", false, 109, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Delay Feedback", false, 110, 0, 1, 98, ShowRule::Number},
    {"Effects",
     nullptr,
     "Chorus Rate",
     false,
     95,
     0,
     1,
     99,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kRateHz,
     "Hz"},
    {"Effects", nullptr, "Chorus Depth", false, 96, 0, 1, 100, ShowRule::Number},
    {"Effects",
     nullptr,
     "Chorus Delay Time",
     false,
     97,
     0,
     1,
     99,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kChorusTime,
     "ms"},
    {"Effects", nullptr, "Chorus Feedback", false, 98, 0, 1, 98, ShowRule::Number, -49, 2},
    {"Effects", nullptr, "Chorus Level", false, 99, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Reverb Type", false, 111, 0, 1, 9, ShowRule::List, 0, 1, kRevType},
    {"Effects",
     nullptr,
     "Reverb Pre-Delay",
     false,
     112,
     0,
     1,
     120,
     ShowRule::Number,
     0,
     1,
     {},
     {},
     "ms"},
    {"Effects", nullptr, "Reverb Early Reflections Level", false, 113, 0, 1, 100, ShowRule::Number},
    {"Effects", nullptr, "Reverb HF Damp", false, 114, 0, 1, 16, ShowRule::List, 0, 1, kHfDamp},
    {"Effects",
     nullptr,
     "Reverb Time",
     false,
     115,
     0,
     1,
     99,
     ShowRule::ReverbTime,
     0,
     1,
     {},
     {},
     "ms"},
    {"Effects", nullptr, "Reverb Level", false, 116, 0, 1, 100, ShowRule::Number},
    {"Tone", nullptr, "Enabled", true, 24, 0, 1, 15, ShowRule::ToneSwitch},
    {"Tone", nullptr, "Selected", true, 25, 0, 1, 15, ShowRule::ToneSwitch},
    {"Tone", nullptr, "Key Range Low", true, 42, 1, 1, 127, ShowRule::Note},
    {"Tone", nullptr, "Key Range High", true, 46, 1, 1, 127, ShowRule::Note},
    {"Tone", nullptr, "Velocity Range", true, 50, 1, 1, 2, ShowRule::List, 0, 1, kVeloRange},
    {"Tone", nullptr, "Velocity Point", true, 54, 1, 1, 127, ShowRule::Number},
    {"Tone", nullptr, "Velocity Fade", true, 58, 1, 1, 127, ShowRule::Number},
    {"Tone", "Common", "Velocity Curve", true, 174, kToneBlockSize, 1, 3, ShowRule::Number, 1},
    {"Tone", "Common", "Hold Control", true, 175, kToneBlockSize, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Tone", "LFO 1", "Rate", true, 177, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "LFO 1", "Delay", true, 178, kToneBlockSize, 1, 101, ShowRule::LfoDelay},
    {"Tone", "LFO 1", "Fade", true, 179, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 1", "Waveform", true, 176, kToneBlockSize, 1, 7, ShowRule::List, 0, 1, kLfoWave},
    {"Tone", "LFO 1", "Offset", true, 180, kToneBlockSize, 1, 2, ShowRule::List, 0, 1, kLfoOffset},
    {"Tone", "LFO 1", "Key Trigger", true, 181, kToneBlockSize, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Tone", "LFO 1", "Pitch Depth", true, 182, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 1", "TVF Depth", true, 183, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 1", "TVA Depth", true, 184, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 2", "Rate", true, 186, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "LFO 2", "Delay", true, 187, kToneBlockSize, 1, 101, ShowRule::LfoDelay},
    {"Tone", "LFO 2", "Fade", true, 188, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 2", "Waveform", true, 185, kToneBlockSize, 1, 7, ShowRule::List, 0, 1, kLfoWave},
    {"Tone", "LFO 2", "Offset", true, 189, kToneBlockSize, 1, 2, ShowRule::List, 0, 1, kLfoOffset},
    {"Tone", "LFO 2", "Key Trigger", true, 190, kToneBlockSize, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Tone", "LFO 2", "Pitch Depth", true, 191, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 2", "TVF Depth", true, 192, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "LFO 2", "TVA Depth", true, 193, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "WG", "Wave Source", true, 118, kToneBlockSize, 1, 2, ShowRule::List, 0, 1, kWaveSrc},
    {"Tone", "WG", "Waveform", true, 119, kToneBlockSize, 2, 127, ShowRule::Waveform},
    {"Tone",
     "WG",
     "Pitch Coarse",
     true,
     126,
     kToneBlockSize,
     1,
     96,
     ShowRule::Number,
     -48,
     1,
     {},
     {},
     "semitones"},
    {"Tone",
     "WG",
     "Pitch Fine",
     true,
     127,
     kToneBlockSize,
     1,
     100,
     ShowRule::Number,
     -50,
     1,
     {},
     {},
     "cents"},
    {"Tone", "WG", "Pitch Random", true, 128, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "WG", "Key Follow", true, 129, kToneBlockSize, 1, 16, ShowRule::List, 0, 1, kPitchKf},
    {"Tone", "WG", "Bender Switch", true, 131, kToneBlockSize, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Tone", "WG", "FXM Color", true, 121, kToneBlockSize, 1, 3, ShowRule::Number, 1},
    {"Tone", "WG", "FXM Depth", true, 122, kToneBlockSize, 1, 15, ShowRule::Number},
    {"Tone", "WG", "Sync Slave Switch", true, 123, kToneBlockSize, 1, 1, ShowRule::TwoTexts, 0, 1,
     kOffOn},
    {"Tone", "WG", "Tone Delay Mode", true, 124, kToneBlockSize, 1, 4, ShowRule::List, 0, 1,
     kToneDelayMode},
    {"Tone",
     "WG",
     "Tone Delay Time",
     true,
     125,
     kToneBlockSize,
     1,
     127,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kToneDelay,
     "ms"},
    {"Tone", "WG", "Envelope Depth", true, 130, kToneBlockSize, 1, 24, ShowRule::Number, -12},
    {"Tone", "Pitch Envelope", "Velo", true, 132, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "Pitch Envelope", "Time Velo", true, 133, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Pitch Envelope", "Time Key Follow", true, 134, kToneBlockSize, 1, 20,
     ShowRule::Number, -10},
    {"Tone", "Pitch Envelope", "Level 0", true, 135, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "Pitch Envelope", "Time 1", true, 136, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "Pitch Envelope", "Level 1", true, 137, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "Pitch Envelope", "Time 2", true, 138, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "Pitch Envelope", "Sustain Level", true, 139, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Pitch Envelope", "Time 3", true, 140, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "Pitch Envelope", "Level 3", true, 141, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVF", "Filter Mode", true, 142, kToneBlockSize, 1, 2, ShowRule::List, 0, 1,
     kFilterMode},
    {"Tone", "TVF", "Cutoff Frequency", true, 143, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF", "Resonance", true, 144, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone",
     "TVF",
     "Key Follow",
     true,
     145,
     kToneBlockSize,
     1,
     50,
     ShowRule::Piecewise,
     0,
     1,
     {},
     kCutoffKf},
    {"Tone", "TVF", "Envelope Depth", true, 146, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVF Envelope", "Velo", true, 147, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVF Envelope", "Time Velo", true, 148, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVF Envelope", "Time Key Follow", true, 149, kToneBlockSize, 1, 20, ShowRule::Number,
     -10},
    {"Tone", "TVF Envelope", "Time 1", true, 150, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Level 1", true, 151, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Time 2", true, 152, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Level 2", true, 153, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Time 3", true, 154, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Sustain Level", true, 155, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Time 4", true, 156, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVF Envelope", "Level 4", true, 157, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA", "Bias Direction", true, 159, kToneBlockSize, 1, 2, ShowRule::List, 0, 1,
     kBiasDir},
    {"Tone", "TVA", "Bias Point", true, 160, kToneBlockSize, 1, 127, ShowRule::Note},
    {"Tone", "TVA", "Bias Level", true, 161, kToneBlockSize, 1, 20, ShowRule::Number, -10},
    {"Tone", "TVA", "Level", true, 158, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA", "Pan", true, 162, kToneBlockSize, 1, 103, ShowRule::TonePan},
    {"Tone", "TVA", "Pan Key Follow", true, 163, kToneBlockSize, 1, 14, ShowRule::List, 0, 1,
     kPanKf},
    {"Tone", "TVA Envelope", "Velo", true, 164, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVA Envelope", "Time Velo", true, 165, kToneBlockSize, 1, 100, ShowRule::Number, -50},
    {"Tone", "TVA Envelope", "Time Key Follow", true, 166, kToneBlockSize, 1, 20, ShowRule::Number,
     -10},
    {"Tone", "TVA Envelope", "Time 1", true, 167, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Level 1", true, 168, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Time 2", true, 169, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Level 2", true, 170, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Time 3", true, 171, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Sustain Level", true, 172, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "TVA Envelope", "Time 4", true, 173, kToneBlockSize, 1, 100, ShowRule::Number},
    {"Tone", "Control Source 1", "Destination 1", true, 194, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 1", "Depth 1", true, 195, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 1", "Destination 2", true, 196, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 1", "Depth 2", true, 197, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 1", "Destination 3", true, 198, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 1", "Depth 3", true, 199, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 1", "Destination 4", true, 200, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 1", "Depth 4", true, 201, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 2", "Destination 1", true, 202, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 2", "Depth 1", true, 203, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 2", "Destination 2", true, 204, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 2", "Depth 2", true, 205, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 2", "Destination 3", true, 206, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 2", "Depth 3", true, 207, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
    {"Tone", "Control Source 2", "Destination 4", true, 208, kToneBlockSize, 1, 11, ShowRule::List,
     0, 1, kToneDest},
    {"Tone", "Control Source 2", "Depth 4", true, 209, kToneBlockSize, 1, 100, ShowRule::Number,
     -50},
};

// Turns a raw value into an index into `texts`. Without texts the number itself is shown.
std::string FromList(std::span<const char* const> texts, int raw) {
    if (texts.empty())
        return std::to_string(raw);
    // Clamping keeps the read inside the table: kEqQ raw 7 shows "9". ShowParameter sets the
    // out-of-range flag separately, from maxRaw.
    return texts[static_cast<std::size_t>(std::clamp(raw, 0, static_cast<int>(texts.size()) - 1))];
}

// Needs a non-empty table in ascending order of first raw. The last segment whose first raw is <=
// raw wins, and a raw below every first raw uses the front segment.
std::string FromPiecewise(std::span<const PiecewiseSegment> segments, int raw) {
    const PiecewiseSegment* use = &segments.front();
    for (const PiecewiseSegment& segment : segments)
        if (raw >= segment.first)
            use = &segment;
    // For kChorusTime and raw 62: the chosen segment is {60, 10, 1}, giving 10 + 1 x 2 = 12, shown
    // as "12".
    return FormatNumber(use->start + use->step * (raw - use->first));
}

// Moves a per-tone entry to its tone: tone B's LFO 1 Rate is read at 177 + kToneBlockSize. Common
// entries are called with tone 0 and get tone -1.
SheetEntry MakeEntry(const ParamDef& def, const PatchBody& body, int tone) {
    SheetEntry entry =
        ShowParameter(def, body, def.offset + (def.perTone ? tone * def.toneStride : 0), tone);
    entry.tone = def.perTone ? tone : -1;
    // The map's single "Tone" section becomes "Tone A".."Tone D", so the text and JSON sheets
    // group each tone on its own.
    if (def.perTone)
        entry.section = std::string("Tone ") + static_cast<char>('A' + tone);
    return entry;
}

} // namespace

// Writes `text` as a quoted JSON string, one byte at a time.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 compare as 128..255 rather than as negative numbers.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // The instrument's characters are single bytes: anything outside ASCII goes as its
            // code, so the output is always valid UTF-8.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// %g keeps up to six significant digits and drops trailing zeros: 7.5 gives "7.5", 5000 gives
// "5000" and 0.1 gives "0.1".
std::string FormatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The octave is note / 12 - 1, so 60 gives "C4", 0 gives "C-1" and 127 gives "G9".
std::string NoteName(int note) {
    static constexpr const char* kNote[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                            "F#", "G",  "G#", "A",  "A#", "B"};
    return std::string(kNote[note % 12]) + std::to_string(note / 12 - 1);
}

// Reads one parameter from `data` at `offset` and builds its entry: labels from `def`, the raw
// value, the shown text and an out-of-range flag. Most rules may then overwrite the flag. `tone`
// matters only to ToneSwitch, which picks its bit with it.
SheetEntry ShowParameter(const ParamDef& def, std::span<const Byte> data, int offset, int tone) {
    SheetEntry entry;
    entry.section = def.section;
    entry.group = def.group ? def.group : "";
    entry.label = def.label;
    entry.unit = def.unit ? def.unit : "";
    entry.size = def.size;
    entry.offset = offset;
    // `offset` must lie inside `data`, along with the byte after it for a two-byte value. Waveform
    // also reads the byte before it, and ReverbTime the byte four before it.
    const std::size_t at = static_cast<std::size_t>(offset);
    const int raw = data[at];
    // For a one-byte value, `low` is the same byte, so the maxRaw check below applies to it.
    const int low = def.size == 2 ? data[at + 1] : raw;
    // A two-byte value is 7 bits per byte: high 1 and low 5 give 133.
    entry.raw = def.size == 2 ? raw * 128 + low : raw;
    // For a two-byte value maxRaw is checked against the low byte alone, and minRaw against the
    // first byte.
    entry.outOfRange = low > def.maxRaw || raw < def.minRaw;
    switch (def.rule) {
    case ShowRule::Number:
        // Chorus Feedback's add -49 and scale 2 show raw 0 as -98 and raw 98 as 98. Patch Pan's
        // add -50 shows raw 0 as -50.
        entry.shown = std::to_string((raw + def.add) * def.scale);
        break;
    case ShowRule::TwoTexts:
        // Any non-zero raw value shows the second text.
        entry.shown = def.texts[raw == 0 ? 0 : 1];
        break;
    case ShowRule::List:
        entry.shown = FromList(def.texts, raw);
        break;
    case ShowRule::Piecewise:
        entry.shown = FromPiecewise(def.segments, raw);
        break;
    case ShowRule::Note:
        entry.shown = NoteName(raw);
        break;
    case ShowRule::ToneSwitch:
        // One bit per tone: a byte of 5 (binary 0101) gives tones A and C ON. The flag is cleared,
        // since the other bits belong to the other tones' entries.
        entry.raw = (raw >> tone) & 1;
        entry.shown = entry.raw ? "ON" : "OFF";
        entry.outOfRange = false;
        break;
    case ShowRule::DelayTap:
        // High byte 0 means a time in ms, taken from kDelayTime by the low byte.
        if (raw == 0) {
            entry.shown = FromPiecewise(kDelayTime, low);
        } else {
            // A tempo-synced tap: the low byte is a note value, no time.
            entry.shown = FromList(kDelayNote, low);
            // A note value carries no ms unit.
            entry.unit.clear();
            // The note case is judged on its own: a low byte past the note texts, or a high byte
            // above 1.
            entry.outOfRange = low >= static_cast<int>(std::size(kDelayNote)) || raw > 1;
        }
        break;
    case ShowRule::Waveform: {
        // Both bytes are 7-bit: the instrument's wave number is high * 128 + low + 1.
        const int number = entry.raw + 1;
        // Wave Source sits in the byte just before the waveform (118 before 119).
        const int source = data[at - 1];
        entry.shown = std::to_string(number);
        // The internal source names the wave: number 1 adds the first name of kWaveInt. A number
        // past the table is shown bare and flagged.
        if (source == 0) {
            if (number <= kInternalWaveCount)
                entry.shown += std::string(" (") + kWaveInt[number - 1] + ")";
            entry.outOfRange = number > kInternalWaveCount;
        } else {
            // Card or expansion waves cannot be named here. `needs` holds the source instead, and
            // only a high byte above 1 is flagged.
            entry.needs = FromList(kWaveSrc, source);
            entry.outOfRange = raw > 1;
        }
        break;
    }
    case ShowRule::TonePan:
        // Raw 0..100 shows -50..50. Raw 101, 102 and 103 show RND, ALT-L and ALT-R.
        entry.shown = raw < kTonePanSpecial ? std::to_string(raw - 50)
                                            : FromList(kTonePanX, raw - kTonePanSpecial);
        break;
    case ShowRule::LfoDelay:
        entry.shown = raw == kLfoDelayRelease ? std::string("REL") : std::to_string(raw);
        break;
    case ShowRule::ReverbTime:
        // The reverb type is the byte four before the time, in a patch and a rhythm setup alike.
        entry.shown = FromPiecewise(data[at - kReverbTypeBefore] <= kLastLongReverbType
                                        ? std::span<const PiecewiseSegment>(kRevTimeA)
                                        : std::span<const PiecewiseSegment>(kRevTimeB),
                                    raw);
        break;
    case ShowRule::TwoByteTap: {
        // The note values are the last values of the range; the times come before them.
        const int firstNote = def.maxRaw + 1 - static_cast<int>(def.texts.size());
        // Judged on the whole two-byte value, not the low byte as above.
        entry.outOfRange = entry.raw > def.maxRaw;
        if (entry.raw < firstNote) {
            entry.shown = FromPiecewise(def.segments, entry.raw);
        } else {
            entry.shown = FromList(def.texts, entry.raw - firstNote);
            entry.unit.clear();
        }
        break;
    }
    case ShowRule::Program:
        // Named by the sheet that knows what the bank byte and the file refer to.
        entry.shown = std::to_string(raw + 1);
        break;
    case ShowRule::Channel: {
        constexpr int kChannels = 16;
        // Raw 0..15 are channels 1..16. From 16 on, the texts follow: raw 16 shows texts[0].
        entry.shown =
            raw < kChannels ? std::to_string(raw + 1) : FromList(def.texts, raw - kChannels);
        break;
    }
    case ShowRule::NoteOrOff:
        // Raw 0 is OFF. Any other raw value is a note shifted by `add`.
        entry.shown = raw == 0 ? std::string("OFF") : NoteName(raw + def.add);
        break;
    case ShowRule::MuteGroup:
        // Raw 1 shows A, 2 shows B, and so on up to maxRaw. A raw value above that is shown as its
        // number.
        entry.shown = raw == 0            ? std::string("OFF")
                      : raw <= def.maxRaw ? std::string(1, static_cast<char>('A' + raw - 1))
                                          : std::to_string(raw);
        break;
    case ShowRule::Name:
        // Shows all def.size bytes as stored, zeros included. The name's bytes are not a value, so
        // raw is 0 and nothing is flagged.
        entry.isName = true;
        entry.raw = 0;
        entry.outOfRange = false;
        entry.shown = std::string(reinterpret_cast<const char*>(data.data() + at),
                                  static_cast<std::size_t>(def.size));
        break;
    }
    return entry;
}

// The whole table in sheet order, with per-tone offsets given for tone A.
std::span<const ParamDef> PatchMap() {
    return kPatchMap;
}

std::span<const char* const> InternalWaveNames() {
    return kWaveInt;
}

// All common entries first, in table order, then every per-tone entry once for each of kToneCount
// tones. The order and count depend only on the map, never on the body, which CompareSheets relies
// on when it pairs two sheets by index.
std::vector<SheetEntry> Sheet(const PatchBody& body) {
    std::vector<SheetEntry> entries;
    // Only a capacity estimate: the result grows past it if needed.
    entries.reserve(std::size(kPatchMap) * 2);
    for (const ParamDef& def : kPatchMap)
        if (!def.perTone)
            entries.push_back(MakeEntry(def, body, 0));
    for (int tone = 0; tone < kToneCount; ++tone)
        for (const ParamDef& def : kPatchMap)
            if (def.perTone)
                entries.push_back(MakeEntry(def, body, tone));
    return entries;
}

// Tone 0..3 is bit 0..3 of byte 24: the same bits the Enabled entries show.
bool ToneEnabled(const PatchBody& body, int tone) {
    return ((body[kToneLayerOffset] >> tone) & 1) != 0;
}

// All kPatchNameSize name bytes as stored, trailing spaces and zero bytes included.
std::string StoredName(const PatchBody& body) {
    return std::string(reinterpret_cast<const char*>(body.data()), kPatchNameSize);
}

namespace {
std::string SlotLabel(int slotIndex) {
    return SlotIndex{slotIndex}.Label();
}
} // namespace

// A plain-text sheet: a head line of the slot label, "- " and the stored name, then the entries.
std::string SheetText(const PatchBody& body, int slotIndex) {
    std::string out = SlotLabel(slotIndex) + "- " + StoredName(body) + "\n";
    std::string section;
    std::string group;
    for (const SheetEntry& entry : Sheet(body)) {
        // A section line is written whenever the section changes. Group is reset there, so the new
        // section's first group is printed even if it repeats the last one's name.
        if (entry.section != section) {
            section = entry.section;
            group.clear();
            out += section + "\n";
        }
        // A section's entries with no group get no group line. Their group stays empty, so they
        // are indented one tab instead of two.
        if (entry.group != group) {
            group = entry.group;
            out += "\t" + group + "\n";
        }
        out += group.empty() ? "\t" : "\t\t";
        // For example, "Tone A", then "\tLFO 1", then "\t\tRate: 50".
        out += entry.ListedLabel() + ": " + entry.shown + "\n";
    }
    return out;
}

std::string SheetJson(const PatchBody& body, int slotIndex) {
    return SheetJson(body, SlotLabel(slotIndex));
}

// One JSON object ending in a newline: the label, the stored name and the parameter list, without
// the out-of-range flags.
std::string SheetJson(const PatchBody& body, std::string_view label) {
    std::string out = "{\"patch\": ";
    AppendJsonString(out, label);
    out += ", \"name\": ";
    AppendJsonString(out, StoredName(body));
    AppendParametersJson(out, Sheet(body), false);
    out += "}\n";
    return out;
}

// Each entry goes on its own line, with a comma before every entry but the first. An empty span
// gives "[\n]". The "section" key holds the entry's Path(), and "outOfRange" is written only when
// asked for.
void AppendParametersJson(std::string& out, std::span<const SheetEntry> entries,
                          bool withOutOfRange) {
    out += ", \"parameters\": [";
    bool first = true;
    for (const SheetEntry& entry : entries) {
        out += first ? "\n  {" : ",\n  {";
        first = false;
        out += "\"section\": ";
        AppendJsonString(out, entry.Path());
        out += ", \"label\": ";
        AppendJsonString(out, entry.ListedLabel());
        out += ", \"offset\": " + std::to_string(entry.offset);
        out += ", \"raw\": " + std::to_string(entry.raw);
        out += ", \"shown\": ";
        AppendJsonString(out, entry.shown);
        if (withOutOfRange)
            out += std::string(", \"outOfRange\": ") + (entry.outOfRange ? "true" : "false");
        out += "}";
    }
    out += "\n]";
}

// A name change comes first, at offset 0. Then come the parameters whose raw values differ, in
// sheet order. Last come the non-name bytes that changed and that no differing parameter accounts
// for.
std::vector<SheetDifference> CompareSheets(const PatchBody& before, const PatchBody& after) {
    std::vector<SheetDifference> differences;
    if (!std::equal(before.begin(), before.begin() + kPatchNameSize, after.begin()))
        differences.push_back({"Common", "Name", StoredName(before), StoredName(after), 0});
    const std::vector<SheetEntry> a = Sheet(before);
    const std::vector<SheetEntry> b = Sheet(after);
    // Bytes some differing parameter accounts for; a differing byte left over is named alone.
    std::array<bool, kPatchBodySize> covered{};
    // Both sheets come from the same map, so a[i] and b[i] are always the same parameter of the
    // same tone.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const SheetEntry& x = a[i];
        const SheetEntry& y = b[i];
        // A value shown differently only because another parameter changed (the reverb time
        // with the reverb type) is not a difference of its own.
        if (x.raw == y.raw)
            continue;
        // Marks every byte of the parameter. A tone switch marks byte 24 when that tone's bit
        // changed.
        for (int k = 0; k < x.size; ++k)
            covered[static_cast<std::size_t>(x.offset + k)] = true;
        // A delay tap that switched between a time and a note value: the label without the unit.
        SheetDifference d{x.Path(), x.unit == y.unit ? x.ListedLabel() : x.label, x.shown, y.shown,
                          x.offset};
        // The raw values differ but the texts are the same, as with TwoTexts raw 1 and raw 2,
        // which both show ON. The raw values are added so that the line reads "ON (raw 1) -> ON
        // (raw 2)".
        if (x.shown == y.shown) {
            d.before += " (raw " + std::to_string(x.raw) + ")";
            d.after += " (raw " + std::to_string(y.raw) + ")";
        }
        differences.push_back(std::move(d));
    }
    // Starts after the name, which was compared above.
    for (std::size_t at = kPatchNameSize; at < kPatchBodySize; ++at) {
        // Bits no parameter uses (above the tone switches of bytes 24 and 25).
        if (before[at] == after[at] || covered[at])
            continue;
        // Byte 24 going from 1 to 33 changes bit 5 only. No tone switch differs, so it is listed
        // as "Byte 24: 1 -> 33".
        differences.push_back({"Body", "Byte " + std::to_string(at), std::to_string(before[at]),
                               std::to_string(after[at]), static_cast<int>(at)});
    }
    return differences;
}

// Renders a difference as path > label: before -> after.
std::string DifferenceLine(const SheetDifference& difference) {
    return difference.path + " > " + difference.label + ": " + difference.before + " -> " +
           difference.after;
}

// Compares every byte after the name: two patches that differ only in name sound the same.
bool SameSound(const PatchBody& a, const PatchBody& b) {
    return std::equal(a.begin() + kPatchNameSize, a.end(), b.begin() + kPatchNameSize);
}

} // namespace tessaloom::protocol
