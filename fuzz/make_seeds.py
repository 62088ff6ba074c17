#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/NAME/) from the cases the tests use:
whole dumps as a saved bank and a receive write them, and the edge cases of the reader, the
settings file, the instrument's messages and the receive's answers. Run it again after changing
a case; the files are kept in the repository."""

import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
PART_LENGTHS = (129, 267, 123)


def checksum(covered):
    return (128 - sum(covered) % 128) % 128


def data_set(area, patch, offset, data, device=0x10):
    address = [area, patch, offset // 128, offset % 128]
    return bytes([0xF0, 0x41, device, 0x57, 0x12] + address + list(data)
                 + [checksum(address + list(data)), 0xF7])


def data_request(patch, part, device=0x10):
    offset = sum(n - 11 for n in PART_LENGTHS[:part - 1])
    size = PART_LENGTHS[part - 1] - 11
    covered = [0x06, patch, offset // 128, offset % 128, 0, 0, size // 128, size % 128]
    return bytes([0xF0, 0x41, device, 0x57, 0x11] + covered + [checksum(covered), 0xF7])


def body(name, rng=None):
    name_bytes = name.encode("ascii")[:16].ljust(16, b" ")
    params = bytes(rng.randrange(128) for _ in range(470)) if rng else bytes(470)
    return name_bytes + params


def record(patch, patch_body, device=0x10, area=0x06):
    out = b""
    offset = 0
    for length in PART_LENGTHS:
        n = length - 11
        out += data_set(area, patch, offset, patch_body[offset:offset + n], device)
        offset += n
    return out


def dump(bodies, device=0x10):
    return b"".join(record(p, b, device) for p, b in enumerate(bodies))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def dump_file_seeds():
    rng = random.Random(990)
    bank = [body("PATCH %d" % (p + 1), rng) for p in range(64)]
    write("dump_file_fuzzer", "bank_64", dump(bank))
    write("dump_file_fuzzer", "demo_zero_bodies", dump([body("Warm Pad")] * 2))
    write("dump_file_fuzzer", "ten_records_300_extra", dump(bank[:10]) + bytes(range(256)) + bytes(44))
    other = data_set(0x03, 0, 0, bytes(20)) + bytes([0xF0, 0x41, 0x10, 0x3D, 0x12, 0x06, 0xF7])
    write("dump_file_fuzzer", "other_messages_first", other + dump(bank[:3]))
    write("dump_file_fuzzer", "truncated_record", dump(bank[:2])[:519 + 300])
    write("dump_file_fuzzer", "device_00_and_1f", dump(bank[:2], device=0x00) + dump(bank[:1], 0x1F))
    zero_name = bytearray(dump(bank[:1]))
    zero_name[9 + 5] = 0
    write("dump_file_fuzzer", "name_with_zero", bytes(zero_name))
    write("dump_file_fuzzer", "f0_as_device_byte",
          bytes([0xF0, 0x41, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06]) + dump(bank[:1])[6:])
    write("dump_file_fuzzer", "no_record", b"not a dump\n")
    # Blocks beside the patches: performances (a common part of 48 bytes, then 96 of parts), the
    # rhythm setup (58 bytes, then 106 a key), a card's performance and patch, one message running
    # past the end of a performance, and one with a wrong checksum.
    perf = body("Split Perf")[:144]
    rhythm = body("Studio Kit", rng)[:58 + 106]
    blocks = (data_set(0x05, 0, 0, perf[:48]) + data_set(0x05, 0, 48, perf[48:])
              + data_set(0x07, 0, 0, rhythm[:58]) + data_set(0x07, 0, 58, rhythm[58:])
              + data_set(0x09, 3, 0, perf[:48]) + record(5, bank[5], area=0x0A)
              + data_set(0x05, 1, 140, bytes(4) + perf[:16]))
    bad = bytearray(data_set(0x05, 7, 0, perf[:48]))
    bad[-2] ^= 1
    write("dump_file_fuzzer", "performances_and_rhythm", blocks + dump(bank[:2]) + bytes(bad))


def settings_seeds():
    ini = (b"[device]\nMidiIn=Virtual JD-990 (built-in)\nMidiOut=UM-ONE:UM-ONE MIDI 1\n"
           b"MidiChanel=1\nMidiID=17\nMidiTiming=2\nPathDef=/home/user/Documents/Tessaloom\n"
           b"[config]\npar_Range=4\npar_Velo=100\npar_Tempo=140\npar_Motif=0\npar_TestSel=1\n"
           b"DerPath=/home/user/Documents/Tessaloom/backup.syx\n")
    write("settings_file_fuzzer", "typical", b"\x03" + ini)
    write("settings_file_fuzzer", "crlf", b"\x06" + ini.replace(b"\n", b"\r\n"))
    write("settings_file_fuzzer", "hand_edited",
          b"\x0d; my settings\n  [ DEVICE ]  \nmidiid = 17abc\nMidiTiming=\nMidiTiming=5\n"
          b"[device]\nMidiChanel=-9999999999\n[config\nDerPath")
    write("settings_file_fuzzer", "empty", b"\x00")


def instrument_seeds():
    rng = random.Random(17)
    requests = b"".join(data_request(p, k) for p in (0, 4, 63) for k in (1, 2, 3))
    write("instrument_fuzzer", "requests", b"\x00\x00" + requests)
    stored = record(5, body("STORED", rng)) + record(0, body("TEMP", rng), area=0x03)
    write("instrument_fuzzer", "data_sets_then_request", b"\x00\x00" + stored + data_request(5, 2))
    write("instrument_fuzzer", "program_change", b"\x00\x00" + bytes([0xC0, 9, 0xC1, 3, 0x90, 60, 100]))
    broken = bytearray(data_set(0x06, 3, 0, bytes(118)))
    broken[-2] ^= 1
    write("instrument_fuzzer", "broken_checksum", b"\x00\x00" + bytes(broken))
    # Found by this target: a Data Set with a status byte among its data, the checksum holding,
    # was stored and sent back in answers.
    status_inside = list(data_set(0x06, 3, 0, bytes(118)))
    status_inside[20] = 0x9F
    covered = status_inside[5:-2]
    status_inside[-2] = checksum(covered)
    write("instrument_fuzzer", "status_byte_among_data",
          b"\x00\x00" + bytes(status_inside) + data_request(3, 1))
    write("instrument_fuzzer", "switches_short_answers", bytes([0x12, 0x00]) + data_request(7, 3))
    write("instrument_fuzzer", "one_whole_message", b"\x00\x01" + data_request(1, 1))


def receive_seeds():
    write("receive_fuzzer", "complete", b"\x01")
    write("receive_fuzzer", "stop_at_once", b"\x00")
    # Op 2 resizes the answer: length = next byte << 4 | op >> 4.
    write("receive_fuzzer", "short_then_whole", bytes([0x01, 0x02, 0x08, 0x00]))
    # Op 1 changes byte (next << 1 | op >> 7) to the byte after it: the checksum, then the
    # device byte.
    write("receive_fuzzer", "changed_bytes", bytes([0x00, 0x01, 0x3F, 0x00, 0x81, 0x01, 0x11, 0x00]))
    # Op 3: raw bytes of length next << 4 | op >> 4.
    write("receive_fuzzer", "raw_messages", bytes([0x00, 0x83, 0x00, 0xF0, 0x41, 0x10, 0x57, 0x12, 0x06, 0x00, 0xF7]))
    # The first answer of the right length, with a Data Request's command byte.
    write("receive_fuzzer", "wrong_command_byte", bytes([0x01, 0x01, 0x02, 0x11]))
    write("receive_fuzzer", "ten_wrong_lengths", bytes([0x00] + [0x02, 0x01] * 10))


def motif_file(motifs):
    """custom.dat: for each of 8 motifs, 1000 packed events then 1000 times, int32 little-endian;
    a time of -1 ends a motif."""
    import struct
    out = b""
    for m in range(8):
        events, times = motifs.get(m, ([], []))
        events = list(events) + [0] * (1000 - len(events))
        times = list(times) + [-1] * (1000 - len(times))
        out += struct.pack("<1000i", *events) + struct.pack("<1000i", *times)
    return out


def custom_motif_seeds():
    note = lambda status, key, velocity: status | key << 8 | velocity << 16
    recorded = ([note(0x90, 60, 100), note(0x80, 60, 0), note(0x90, 64, 90), note(0xB0, 7, 100),
                 note(0x80, 64, 0)], [0, 250, 500, 600, 750])
    whole = motif_file({0: recorded, 7: recorded})
    write("custom_motif_fuzzer", "two_motifs", whole)
    write("custom_motif_fuzzer", "cut_short", whole[:5000])
    damaged = ([note(0x90, 60, 100), note(0xF8, 0, 0), note(0x90, 60, 200)], [0, 100, 50])
    backwards = ([note(0x90, 60, 100), note(0x80, 60, 0)], [300, 100])
    write("custom_motif_fuzzer", "damaged", motif_file({0: damaged, 1: backwards})[:16100])
    write("custom_motif_fuzzer", "empty", b"")


if __name__ == "__main__":
    dump_file_seeds()
    settings_seeds()
    instrument_seeds()
    receive_seeds()
    custom_motif_seeds()
