#!/usr/bin/env python3
"""Writes the netlink_messages seed corpus: what this machine's kernel answers to dumps of
links, addresses, routes and rules, and an error answer with the kernel's explanation.
Run as any user: python3 fuzz/make_netlink_seeds.py fuzz/corpus/netlink_messages"""
import os
import socket
import struct
import sys

NETLINK_EXT_ACK, NETLINK_CAP_ACK = 11, 10
NLM_F_REQUEST, NLM_F_ACK, NLM_F_DUMP = 0x1, 0x4, 0x300
RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE, RTM_DELROUTE, RTM_GETRULE = 18, 22, 26, 25, 34
AF_INET, AF_INET6 = 2, 10


def exchange(sock, msg_type, flags, payload, seq):
    header = struct.pack("=IHHII", 16 + len(payload), msg_type, NLM_F_REQUEST | flags, seq, 0)
    sock.send(header + payload)
    datagrams = []
    while True:
        data = sock.recv(65536)
        datagrams.append(data)
        # the last message of a datagram tells whether the answer is complete
        offset, done = 0, False
        while offset + 16 <= len(data):
            length, kind = struct.unpack_from("=IH", data, offset)
            if kind in (2, 3):  # NLMSG_ERROR, NLMSG_DONE
                done = True
            offset += (length + 3) & ~3
        if done:
            return datagrams


def main(folder):
    os.makedirs(folder, exist_ok=True)
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    sock.setsockopt(270, NETLINK_EXT_ACK, 1)
    sock.setsockopt(270, NETLINK_CAP_ACK, 1)
    sock.bind((0, 0))
    ifinfo = struct.pack("=BxHiII", 0, 0, 0, 0, 0)
    rtmsg = lambda family: struct.pack("=BBBBBBBBI", family, 0, 0, 0, 0, 0, 0, 0, 0)
    asks = {
        "links": (RTM_GETLINK, NLM_F_DUMP, ifinfo),
        "addresses4": (RTM_GETADDR, NLM_F_DUMP, struct.pack("=BBBBI", AF_INET, 0, 0, 0, 0)),
        "addresses6": (RTM_GETADDR, NLM_F_DUMP, struct.pack("=BBBBI", AF_INET6, 0, 0, 0, 0)),
        "routes4": (RTM_GETROUTE, NLM_F_DUMP, rtmsg(AF_INET)),
        "routes6": (RTM_GETROUTE, NLM_F_DUMP, rtmsg(AF_INET6)),
        "rules4": (RTM_GETRULE, NLM_F_DUMP, rtmsg(AF_INET)),
        # a route that is not there: an error answer with the kernel's explanation
        "error": (RTM_DELROUTE, NLM_F_ACK, struct.pack("=BBBBBBBBI", AF_INET, 32, 0, 0, 252, 0, 0, 1, 0)
                  + struct.pack("=HHBBBB", 8, 1, 203, 0, 113, 9)),
    }
    for seq, (name, (kind, flags, payload)) in enumerate(asks.items(), start=1):
        for n, datagram in enumerate(exchange(sock, kind, flags, payload, seq)[:2]):
            with open(os.path.join(folder, f"{name}-{n}"), "wb") as f:
                f.write(datagram[:8192])


if __name__ == "__main__":
    main(sys.argv[1])
