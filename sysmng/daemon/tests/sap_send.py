#!/usr/bin/env python3
"""Announces one SDP session with SAP (RFC 2974), as an encoder on the
network does: a version 1 announcement with the sender's address as origin
and the "application/sdp" payload type, repeated at an interval, sent to a
multicast group out of the interface that holds the given address (IPv4) or
out of the named device (an IPv6 group, with an IPv6 origin)."""

import argparse
import socket
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--group', default='224.2.127.254')
    parser.add_argument('--port', type=int, default=9875)
    parser.add_argument('--interface', required=True,
                        help='IPv4 address of the sending interface, or the IPv6 origin')
    parser.add_argument('--device', help='sending device of an IPv6 group')
    parser.add_argument('--hash', type=int, default=0x5A17)
    parser.add_argument('--count', type=int, default=50)
    parser.add_argument('--interval', type=float, default=0.1)
    parser.add_argument('sdp')
    args = parser.parse_args()

    ipv6 = ':' in args.group
    family = socket.AF_INET6 if ipv6 else socket.AF_INET
    first = 0x30 if ipv6 else 0x20  # version 1, bit 0x10 for a 16-byte origin
    packet = (bytes([first, 0, args.hash >> 8 & 0xFF, args.hash & 0xFF]) +
              socket.inet_pton(family, args.interface) + b'application/sdp\0' +
              args.sdp.encode())
    sender = socket.socket(family, socket.SOCK_DGRAM)
    if ipv6:
        sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF,
                          socket.if_nametoindex(args.device))
        sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
        sender.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    else:
        sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                          socket.inet_aton(args.interface))
        sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    for _ in range(args.count):
        sender.sendto(packet, (args.group, args.port))
        time.sleep(args.interval)


if __name__ == '__main__':
    main()
