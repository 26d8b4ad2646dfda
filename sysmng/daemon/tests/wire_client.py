#!/usr/bin/env python3
"""A management peer written from the wire format alone: a 13-byte
little-endian header (type uint32, size uint32 = 13 + payload, id int32,
checksum uint8 making the 8-bit sum of the whole message zero), then the
payload; the answer is an acknowledgement (type 0) whose payload is
{cmd uint32, result uint32, len uint32} and len data bytes.

Usage: wire_client.py <service program>. Starts the service under a scratch
root prefix, talks to it over its sockets and checks every answer."""

import os
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile

HEADER = struct.Struct("<IIiB")
ACK = struct.Struct("<III")
SOCKETS = {
    "decoder": "/tmp/sysmng_decoder.socket",
    "web": "/tmp/sysmng_web_plugin.socket",
    "cmd": "/tmp/sysmng_cmd_client.socket",
}


def message(msg_type, payload=b"", msg_id=-1, damage=False):
    head = HEADER.pack(msg_type, HEADER.size + len(payload), msg_id, 0)
    checksum = (-sum(head + payload)) & 0xFF
    if damage:
        checksum ^= 0x5A
    return HEADER.pack(msg_type, HEADER.size + len(payload), msg_id, checksum) + payload


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return data
        data += chunk
    return data


def receive(sock):
    head = read_exactly(sock, HEADER.size)
    assert len(head) == HEADER.size, "short header %r" % head
    msg_type, size, msg_id, _ = HEADER.unpack(head)
    assert size >= HEADER.size, "size %d" % size
    payload = read_exactly(sock, size - HEADER.size)
    assert len(payload) == size - HEADER.size, "short payload"
    assert sum(head + payload) & 0xFF == 0, "answer checksum wrong"
    return msg_type, msg_id, payload


def acknowledgement(sock):
    msg_type, msg_id, payload = receive(sock)
    assert msg_type == 0, "type %d is no acknowledgement" % msg_type
    assert msg_id == -1, "id %d" % msg_id
    cmd, result, length = ACK.unpack(payload[: ACK.size])
    data = payload[ACK.size :]
    assert length == len(data), "len %d for %d bytes" % (length, len(data))
    return cmd, result, data


def connect(root, kind):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    sock.connect(root + SOCKETS[kind])
    return sock


def case_echo(root):
    record = bytes(range(33))
    with connect(root, "cmd") as sock:
        sock.sendall(message(9, record))
        assert acknowledgement(sock) == (9, 1, record)
        sock.sendall(message(19))
        assert acknowledgement(sock) == (19, 1, b"")
        # Private codes are the upper half of the type range.
        sock.sendall(message(0x8000000C))
        assert acknowledgement(sock) == (0x8000000C, 1, b"")


def case_web_and_decoder_sockets(root):
    for kind in ("web", "decoder"):
        with connect(root, kind) as sock:
            sock.sendall(message(44, b"x" * 1020))
            assert acknowledgement(sock) == (44, 1, b"x" * 1020), kind


def case_damaged_checksum(root):
    with connect(root, "cmd") as sock:
        sock.sendall(message(11, b"\x01" * 44, damage=True))
        assert acknowledgement(sock) == (11, 0, b"")
        sock.sendall(message(11, b"\x01" * 44))
        assert acknowledgement(sock) == (11, 1, b"\x01" * 44), "stream still in step"


def case_oversized_request(root):
    with connect(root, "cmd") as sock:
        sock.sendall(HEADER.pack(2, 0x7FFFFFFF, -1, 0))
        assert sock.recv(1) == b"", "the service drops a peer announcing 2 GB"


def case_socket_files(root):
    for kind, path in SOCKETS.items():
        mode = os.stat(root + path).st_mode
        assert stat.S_ISSOCK(mode), kind
        assert mode & 0o007 == 0, "%s is open to everybody: %o" % (kind, mode)


def main():
    service = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(root + "/tmp")
        env = dict(os.environ, BV_ROOT=root)
        proc = subprocess.Popen([service], env=env, stdout=subprocess.PIPE)
        try:
            assert proc.stdout.readline().strip() == b"ready", "service did not start"
            for case in (case_echo, case_web_and_decoder_sockets, case_damaged_checksum,
                         case_oversized_request, case_socket_files):
                case(root)
                print("ok", case.__name__)
        finally:
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(timeout=10)
        assert code == 0, "service exit %d" % code
        for kind, path in SOCKETS.items():
            assert not os.path.exists(root + path), "%s left behind" % kind
    print("all cases passed")


if __name__ == "__main__":
    main()
