#!/usr/bin/env python3
"""Where a connect's time goes, from the tunnel service's log (`halvex-service log`).

    connect_stages.py REQUEST_MS SEEN_MS < log-text
    connect_stages.py --table FILE...     (medians of earlier outputs, one file a stage list)

REQUEST_MS is when the connect request was sent, SEEN_MS when the caller saw the first
handshake (milliseconds since 1970). The log's last tunnel run is split at the lines each
step writes; prints one "stage milliseconds" line per stage, in order. Stages whose
marking lines are missing are left out.
"""
import datetime
import statistics
import sys

# (stage, the line that ends it); a stage starts where the one before it ended.
STAGES = [
    ("manager, tunnel process start", "Starting "),
    ("log, configuration, watches", "Creating network adapter"),
    ("driver start (wireguard-go)", "Enabling firewall rules"),
    ("kill switch", "Dropping privileges"),
    ("privileges", "Setting interface configuration"),
    ("driver configuration", "Sending handshake initiation"),
    ("handshake round trip", "Received handshake response"),
]
AFTER = [  # reached after the handshake, alongside it
    ("startup complete: addresses, routes, DNS set", "Startup complete"),
]


def parse_time(line):
    # "2026-12-18 01:06:07.123456: [Halvex] text"
    stamp = datetime.datetime.strptime(line[:26], "%Y-%m-%d %H:%M:%S.%f")
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000.0


def last_run(lines):
    start = 0
    for i, line in enumerate(lines):
        if "] Starting " in line:
            start = i
    return lines[start:]


def first_after(lines, text, since):
    for line in lines:
        if text in line[28:]:
            t = parse_time(line)
            if t >= since:
                return t
    return None


def stages(request_ms, seen_ms, lines):
    out = []
    at = request_ms
    for name, marker in STAGES:
        t = first_after(lines, marker, at - 1)
        if t is None:
            continue
        out.append((name, t - at))
        at = t
    out.append(("seen by the caller (stats poll)", seen_ms - at))
    for name, marker in AFTER:
        t = first_after(lines, marker, request_ms)
        if t is not None:
            out.append((name, t - request_ms))
    return out


def table(files):
    rows = {}
    order = []
    for path in files:
        with open(path) as f:
            for line in f:
                name, _, value = line.rstrip("\n").rpartition(" ")
                if name not in rows:
                    rows[name] = []
                    order.append(name)
                rows[name].append(float(value))
    width = max(len(n) for n in order)
    for name in order:
        values = rows[name]
        print(f"  {name:<{width}}  median {statistics.median(values):7.1f} ms   "
              f"({' '.join(f'{v:.0f}' for v in values)})")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--table":
        table(sys.argv[2:])
        return
    request_ms, seen_ms = float(sys.argv[1]), float(sys.argv[2])
    lines = [l for l in sys.stdin.read().splitlines() if len(l) > 28]
    for name, ms in stages(request_ms, seen_ms, last_run(lines)):
        print(f"{name} {ms:.1f}")


if __name__ == "__main__":
    main()
