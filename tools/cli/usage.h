/*
 * Holds the help text of tessaloom-cli, its two exit statuses, and the two helpers that report a
 * wrong command line. kUsage is a single string of adjacent literals. It holds the synopsis of
 * every command, then a paragraph per command, then the options, how PORT is matched, how names
 * are escaped, and the exit statuses. CommandUsage returns one command's synopsis from that text.
 * UsageError prints a fault with that synopsis and returns kUsageStatus, so a command's handler
 * can return its result directly.
 */
#pragma once

// What `tessaloom-cli --help` prints, and what a wrong command line is told.

#include <string>
#include <string_view>

namespace tessaloom::cli {

// The exit status of a wrong command line; every failure of a command that was understood is 1
// (diff alone keeps 1 for "another sound" and says its failures with 2, as diff(1) does).
inline constexpr int kUsageStatus = 2;
// Both statuses are repeated in prose on the last lines of kUsage ("0 done, 1 failed, 2 a wrong
// command line"), so changing either value means editing that text as well.
inline constexpr int kFailureStatus = 1;

// Each synopsis starts with the command name, aligned under "usage: " by seven spaces. A synopsis
// too long for one line continues on a line indented to the command's arguments, with no command
// name. Every line must end in "\n", because a missing one joins two lines of output. The --timing
// line's formula gives, for example, 240 - 30 * 2 = 180 ms for the default of 2, and 240 - 30 * 6
// = 60 ms for N = 6.
inline constexpr const char* kUsage =
    "usage: tessaloom-cli names FILE\n"
    "       tessaloom-cli contents FILE [--json]\n"
    "       tessaloom-cli --version | --help\n"
    "       tessaloom-cli files DIR\n"
    "       tessaloom-cli ports [--api alsa|jack]\n"
    "       tessaloom-cli send FILE --out PORT [--verify --in PORT] [options]\n"
    "       tessaloom-cli receive FILE [--all | --card] --in PORT --out PORT [options]\n"
    "       tessaloom-cli audition FILE PATCH --out PORT [options]\n"
    "       tessaloom-cli preview --out PORT [--type TYPE] [--range N] [--velocity N]\n"
    "                     [--tempo N] [options]\n"
    "       tessaloom-cli record MOTIF --in PORT [--seconds N] [options]\n"
    "       tessaloom-cli search QUERY [DIR] [--program-dir D]\n"
    "       tessaloom-cli bank OUT [--load FILE] [--set SLOT=FILE:PATCH]... [--name SLOT=NAME]...\n"
    "                     [--device-id N]\n"
    "       tessaloom-cli show FILE PATCH|BLOCK [--json]\n"
    "       tessaloom-cli diff FILE:PATCH|BLOCK FILE:PATCH|BLOCK\n"
    "       tessaloom-cli duplicates [DIR] [--program-dir D]\n"
    "       tessaloom-cli similar FILE PATCH [DIR] [--count N] [--program-dir D]\n"
    "       tessaloom-cli find [DIR] CONDITION... [--program-dir D]\n"
    "       tessaloom-cli tag FILE PATCH [+TAG|-TAG|+favourite|-favourite|--note TEXT]...\n"
    "                     [--program-dir D]\n"
    "       tessaloom-cli tags [TAG] [DIR] [--program-dir D]\n"
    "       tessaloom-cli tags --export FILE | --import FILE [--program-dir D]\n"
    "names lists the patches of FILE: a SysEx dump in any split, or a Standard MIDI File.\n"
    "contents lists every block of the instrument's memory FILE holds, in address order: SYSTEM,\n"
    "P01..P16: NAME (performances), 11..88: NAME (patches), RHYTHM: NAME (the rhythm setup),\n"
    "TEMP: NAME (the temporary patch), and a card's CP01.., C11.., CRHYTHM; a block the file\n"
    "holds only in part is marked (incomplete) (--json: as data).\n"
    "send --verify reads every patch sent back from the instrument and writes again those that\n"
    "differ, at most 3 rounds; it fails naming the patches that still differ.\n"
    "receive saves the instrument's 64 internal patches into FILE; --all its whole memory (the\n"
    "system settings, 16 performances, 64 patches and the rhythm setup), --card the memory\n"
    "card's (16 performances, 64 patches and a rhythm setup). FILE is replaced only when all\n"
    "of it came in.\n"
    "audition writes patch PATCH (11..88) of FILE into the instrument's temporary patch area.\n"
    "preview plays one preview to its end: TYPE is note, arpeggio or custom1..custom8; range\n"
    "1..6, velocity 40..127, tempo 40..200; each defaults to the program's stored setting.\n"
    "record records custom motif MOTIF (1..8) from the input until Ctrl-C or N seconds, then\n"
    "saves custom.dat.\n"
    "search lists the patches of the dump files of DIR (default: the library directory of the\n"
    "settings) whose names contain QUERY, letters of either case: FILE<TAB>NN- NAME; then each\n"
    "file's performances, rhythm setups and card patches so named: FILE<TAB>P01: NAME.\n"
    "bank builds a bank and saves it as OUT, replaced whole or not at all: empty, or the first 64\n"
    "patches of --load FILE; then each --set copies patch PATCH of FILE into SLOT and each --name\n"
    "renames SLOT (at most 16 characters), in the order given. SLOT and PATCH are 11..88.\n"
    "show prints what patch PATCH of FILE holds, parameter by parameter (--json: as data);\n"
    "BLOCK is another block of the memory as contents lists it: a performance P01..P16 (its\n"
    "parts' programs named as FILE knows them), RHYTHM (the rhythm setup, key by key), SYSTEM,\n"
    "and a card's CP01.., C11.. (a patch) and CRHYTHM; FILE must hold the block whole.\n"
    "diff prints the parameters that differ between two patches, or two blocks of one kind:\n"
    "exit 0 for the same sound or settings (names aside), 1 for others.\n"
    "duplicates lists the patches of DIR's dump files (default: the library directory) that\n"
    "share a sound, whatever their names: one group of FILE<TAB>NN- NAME lines per sound.\n"
    "similar lists the patches of DIR's dump files (default: the library directory) nearest in\n"
    "sound to patch PATCH of FILE, nearest first: DISTANCE<TAB>FILE<TAB>NN- NAME, N lines\n"
    "(default 20). 0.000 is the same sound, names aside; the patch itself, when DIR holds it,\n"
    "is listed too. Each differing parameter adds to the distance: a number by how far apart\n"
    "the values are (at most 1), a list's other entry (waveform, filter mode, structure) 3,\n"
    "a tone on in one patch and off in the other 20; a tone off in both counts nothing.\n"
    "find lists the patches of DIR's dump files (default: the library directory) that meet\n"
    "every CONDITION: FILE<TAB>NN- NAME. A CONDITION is PARAM OP VALUE: PARAM as show --json\n"
    "names it, \"SECTION > LABEL\" (\"Tone A > TVF > Cutoff Frequency\"), Tone * for any tone\n"
    "switched on; OP = != < <= > >= (a list takes = and != only); VALUE as show prints it\n"
    "(a list's text in either case, a number with or without its unit), or #N for the raw\n"
    "value. name ~ TEXT: the names containing TEXT, as search finds them.\n"
    "tag adds (+TAG) or removes (-TAG) tags of the sound of patch PATCH of FILE, marks it as a\n"
    "favourite or not, sets its note (\"\" removes it), then prints its tags, mark and note and\n"
    "the tags its name suggests. They belong to the sound (the 470 bytes after the name): the\n"
    "same sound in any file under any name has them. Tags are compared without regard to case\n"
    "and hold no comma.\n"
    "tags lists the patches of DIR's dump files (default: the library directory) whose sounds\n"
    "have tags (or TAG; \"favourite\" for the marked ones): FILE<TAB>NN- NAME<TAB>TAG,TAG. A lone\n"
    "value is DIR when such a directory exists. --export writes every tag, mark and note to\n"
    "FILE as JSON; --import merges such a file in, all of it or, when it is malformed, none.\n"
    "options:\n"
    "  --timing N      pause after each SysEx message: 240 - 30 * N ms; 0 (slow) .. 6 (fast),\n"
    "                  7 and 8 for 30 and 0 ms (default 2)\n"
    "  --device-id N   the instrument's device ID, 1..128 (default 17)\n"
    "  --channel N     the instrument's MIDI channel, 1..16 (default 1)\n"
    "  --api alsa|jack the system's MIDI (default: ALSA when available, else JACK)\n"
    "  --program-dir D where tessaloom.ini, custom.dat and tessaloom.db are (default: the\n"
    "                  program's own)\n"
    "PORT is a device name as `ports` lists it, a part of one that names a single device, or\n"
    "its number in that list.\n"
    "Names are printed escaped as ls -b does (\\n, \\t, \\\\, \\NNN).\n"
    "Exit status: 0 done, 1 failed, 2 a wrong command line; diff: 0 the same sound, 1 another,\n"
    "2 failed.\n";

// The usage line(s) of `command` from kUsage, "usage: tessaloom-cli send FILE ...".
std::string CommandUsage(std::string_view command);

// A wrong command line: `fault` ("send needs --out PORT") and the command's usage on stderr;
// returns kUsageStatus. Without a command, points to --help.
int UsageError(const std::string& fault, std::string_view command = {});

} // namespace tessaloom::cli
