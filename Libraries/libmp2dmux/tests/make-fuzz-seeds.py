#!/usr/bin/env python3
"""Writes the seeds of mp2dmux_push_fuzzer into fuzz-corpus/: a few packets
of each fixture stream (its tables, the first payload units of each of its
elementary streams with the packet after them, its first PCR), behind the
four bytes the fuzzer reads as its settings. Run from any folder; the
fixtures come from fixtures/make-fixtures.sh."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
CORPUS = os.path.join(HERE, "fuzz-corpus")

# Settings bytes, as the fuzzer reads them:
#   0: output mode (the whole byte modulo 3: by PES packet, by PES chunk, by
#      access unit), programs at most (high four bits, 0 for the default)
#   1: streams per program at most (high four bits), unknown streams
#      reported (bit 0), output buffer of 1 + 64 x (bits 1-3) bytes
#   2: every n-th output buffer refused (bits 0-2, 0 for none)
#   3: input chunk size (low four bits: 1316, 188, 192, 204, 376, 564, 1000,
#      2048, 4096, 100, 61, 17, 7, 3, 2 or 1 bytes; high four bits add 0-15
#      but to 1); chunks below 1316 bytes feed only the first two packets
PES, CHUNK, UNIT = 0x00, 0x01, 0x02
BIG_BUFFER = 0x0E  # 897 bytes
SMALL_BUFFER = 0x02  # 65 bytes


def settings(mode, buffer=BIG_BUFFER, refuse=0, chunk=0, programs=0, streams=0, unknown=0):
    high = programs << 4
    return bytes([high + (mode - high) % 3, (streams << 4) | buffer | unknown, refuse, chunk])


def packets(name, size):
    """The fixture cut into packets; a 192-byte one starts with its 4-byte
    time stamp."""
    data = open(os.path.join(FIXTURES, name), "rb").read()
    return [data[at:at + size] for at in range(0, len(data) - size + 1, size)]


def sync_at(packet):
    return len(packet) - 188 if len(packet) == 192 else 0


def pid_of(packet):
    at = sync_at(packet)
    return ((packet[at + 1] & 0x1F) << 8) | packet[at + 2]


def unit_start(packet):
    return bool(packet[sync_at(packet) + 1] & 0x40)


def has_pcr(packet):
    at = sync_at(packet)
    control = (packet[at + 3] >> 4) & 3
    return bool(control & 2) and packet[at + 4] >= 7 and bool(packet[at + 5] & 0x10)


def table_pids(all_packets):
    """PAT, SDT and the PMT PIDs named in the first PAT."""
    pids = {0x0000, 0x0011}
    for packet in all_packets:
        if pid_of(packet) == 0 and unit_start(packet):
            at = sync_at(packet) + 4
            at += 1 + packet[at]  # pointer field
            length = ((packet[at + 1] & 0x0F) << 8) | packet[at + 2]
            body = packet[at + 8:at + 3 + length - 4]
            for entry in range(0, len(body) - 3, 4):
                number, pmt = struct.unpack(">HH", body[entry:entry + 4])
                if number:
                    pids.add(pmt & 0x1FFF)
            break
    return pids


def short_stream(name, size=188, units=1, per_unit=2):
    """Each table's first packets, and per elementary stream its first units
    (at most per_unit packets of each) and the next unit start."""
    all_packets = packets(name, size)[:3000]
    tables = table_pids(all_packets)
    kept = []
    seen_tables = {}
    started = {}
    taken = {}
    pcr = False
    for packet in all_packets:
        pid = pid_of(packet)
        if pid == 0x1FFF:
            continue
        if pid in tables:
            if seen_tables.get(pid, 0) < 2:
                seen_tables[pid] = seen_tables.get(pid, 0) + 1
                kept.append(packet)
            continue
        if unit_start(packet):
            started[pid] = started.get(pid, 0) + 1
            taken[pid] = 0
        count = started.get(pid, 0)
        if count == 0 or count > units + 1:
            if has_pcr(packet) and not pcr:
                pcr = True
                kept.append(packet)
            continue
        if count == units + 1:
            if taken[pid] == 0:
                taken[pid] = 1
                kept.append(packet)
            continue
        if taken[pid] < per_unit or (has_pcr(packet) and not pcr):
            taken[pid] += 1
            pcr = pcr or has_pcr(packet)
            kept.append(packet)
    return b"".join(kept)


def write(name, head, body):
    with open(os.path.join(CORPUS, name), "wb") as out:
        out.write(head + body)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for old in os.listdir(CORPUS):
        os.remove(os.path.join(CORPUS, old))
    h264_mp2 = short_stream("h264_mp2.ts")
    write("h264_mp2_pes", settings(PES), h264_mp2)
    write("h264_mp2_chunk_small_buffers", settings(CHUNK, SMALL_BUFFER, refuse=3, chunk=0x31), h264_mp2)
    write("h264_mp2_unit_packet_chunks", settings(UNIT, chunk=0x01), h264_mp2)
    write("h264_mp2_byte_by_byte", settings(PES, chunk=0x0F), h264_mp2[:188 * 8])
    # 204-byte packets: each followed by 16 bytes where a modulator puts its
    # parity.
    write("h264_mp2_204", settings(UNIT, chunk=0x03),
          b"".join(h264_mp2[at:at + 188] + b"\xff" * 16 for at in range(0, len(h264_mp2), 188)))
    write("klv_unit", settings(UNIT, refuse=5, chunk=0x02), short_stream("gst_h264_aac_klv.ts", units=2))
    write("klv_chunk", settings(CHUNK, unknown=1, chunk=0x0A), short_stream("gst_h264_aac_klv.ts"))
    write("m2ts_lpcm", settings(PES, chunk=0x02), short_stream("h264_lpcm_m2ts.ts", size=192))
    write("pts_wrap", settings(UNIT, chunk=0x04), short_stream("pts_wrap.ts", units=2, per_unit=1))
    two = short_stream("two_programs.ts")
    write("two_programs_garbage_start", settings(CHUNK, programs=2, streams=1, chunk=0x07),
          bytes(range(7, 250, 3)) + two)
    write("two_programs_one_allowed", settings(PES, programs=1, streams=1, chunk=0x05), two)
    write("ac3_descriptor", settings(UNIT, chunk=0x06), short_stream("ac3_descriptor.ts"))
    write("h264_latm", settings(UNIT, chunk=0x08), short_stream("h264_latm.ts"))
    write("hevc_ac3", settings(UNIT, chunk=0x09), short_stream("hevc_ac3.ts"))
    write("mpeg2_aac", settings(PES, SMALL_BUFFER, chunk=0x0B), short_stream("mpeg2_aac.ts"))
    write("mpeg2_s302m", settings(UNIT, chunk=0x0C), short_stream("mpeg2_s302m.ts"))


if __name__ == "__main__":
    main()
