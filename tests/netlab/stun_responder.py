#!/usr/bin/env python3
"""A small STUN responder for the network lab's public host.

Answers every Binding Request with the address and port it came from
(XOR-MAPPED-ADDRESS, and MAPPED-ADDRESS for older clients). The home routers'
miniupnpd asks it whether their WAN side is reachable from outside: without
an answer it refuses to map ports on the lab's reserved WAN range.

    stun_responder.py ADDRESS [PORT]     (default port 3478)
"""
import socket
import struct
import sys

MAGIC = 0x2112A442
BINDING_REQUEST = 0x0001
BINDING_RESPONSE = 0x0101


def answer(request, source):
    if len(request) < 20:
        return None
    kind, length, cookie = struct.unpack("!HHI", request[:8])
    if kind != BINDING_REQUEST or length + 20 > len(request):
        return None
    transaction = request[8:20]
    ip = socket.inet_aton(source[0])
    port = source[1]
    mapped = struct.pack("!HHBBH", 0x0001, 8, 0, 1, port) + ip
    attributes = mapped
    if cookie == MAGIC:
        xport = port ^ (MAGIC >> 16)
        xip = struct.pack("!I", struct.unpack("!I", ip)[0] ^ MAGIC)
        attributes += struct.pack("!HHBBH", 0x0020, 8, 0, 1, xport) + xip
    header = struct.pack("!HHI", BINDING_RESPONSE, len(attributes), cookie) + transaction
    return header + attributes


def main():
    address = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 3478
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    print(f"stun responder on {address}:{port}", flush=True)
    while True:
        data, source = sock.recvfrom(2048)
        reply = answer(data, source)
        if reply:
            sock.sendto(reply, source)


if __name__ == "__main__":
    main()
