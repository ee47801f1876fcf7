#!/usr/bin/env python3
"""A caller's RTP as a pcap file that sipp plays (play_pcap_audio): keys as RFC 2833
telephone events (payload type 101), then A-law voice (payload type 8) in 20 ms frames
of 160 bytes, all of one SSRC, so a receiver can tell the caller's packets apart.

caller_rtp_pcap.py OUT [--digits 1234#01#] [--voice-seconds 4] [--ssrc 0xCA11E055]
"""
import argparse
import struct

EVENTS = {str(d): d for d in range(10)}
EVENTS.update({"*": 10, "#": 11})


def ip_checksum(header):
    total = sum(struct.unpack("!10H", header))
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(rtp):
    # Ethernet, IPv4 and UDP around the RTP packet; sipp replaces addresses and ports.
    udp = struct.pack("!HHHH", 4000, 4000, 8 + len(rtp), 0) + rtp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    ip = ip[:10] + struct.pack("!H", ip_checksum(ip)) + ip[12:]
    return b"\x00" * 12 + b"\x08\x00" + ip + udp


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--digits", default="")
    parser.add_argument("--voice-seconds", type=float, default=0.0)
    parser.add_argument("--ssrc", type=lambda s: int(s, 0), default=0xCA11E055)
    args = parser.parse_args()

    packets = []  # (milliseconds, rtp bytes)
    seq = 1
    ms = 0
    timestamp = 8000

    def add(marker, payload_type, ts, payload):
        nonlocal seq
        header = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | payload_type, seq & 0xFFFF, ts & 0xFFFFFFFF,
                             args.ssrc)
        packets.append((ms, header + payload))
        seq += 1

    # A key: 100 ms of event packets, three end packets, then 150 ms of nothing.
    for key in args.digits:
        event = EVENTS[key]
        for n in range(5):
            add(n == 0, 101, timestamp, struct.pack("!BBH", event, 10, 160 * (n + 1)))
            ms += 20
        for _ in range(3):
            add(False, 101, timestamp, struct.pack("!BBH", event, 0x80 | 10, 800))
        ms += 150
        timestamp += 8 * 250

    voice = bytes((0x55 ^ ((i * 37) & 0x7F)) for i in range(160))
    for n in range(int(args.voice_seconds * 50)):
        add(n == 0, 8, timestamp, voice)
        ms += 20
        timestamp += 160

    with open(args.out, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for when, rtp in packets:
            data = frame(rtp)
            out.write(struct.pack("<IIII", when // 1000, (when % 1000) * 1000, len(data), len(data)))
            out.write(data)


if __name__ == "__main__":
    main()
