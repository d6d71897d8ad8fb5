#!/usr/bin/env python3
"""Test data centre: a local MTProto 2.0 server simulator.

    python3 tools/testdc/testdc.py --scenario FILE [--host 127.0.0.1] [--port-base N]
                                   [--log FILE]

Listens on one loopback port per data centre and one for the control channel,
prints one ready line per port and "testdc: ready", stops on SIGTERM/SIGINT.
"""
import argparse
import asyncio
import ipaddress
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import server  # noqa: E402
import world  # noqa: E402

SCENARIO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")


def resolve_scenario(name):
    if os.path.exists(name):
        return name
    cand = os.path.join(SCENARIO_DIR, name if name.endswith(".json") else name + ".json")
    if os.path.exists(cand):
        return cand
    raise SystemExit("testdc: scenario not found: %s" % name)


async def amain(args):
    scenario = world.load_scenario(resolve_scenario(args.scenario))
    srv = server.Server(scenario, host=args.host, log_path=args.log)
    await srv.start(args.port_base)
    for dc_id, port in srv.dc_ports.items():
        print("testdc: dc %d listening on %s:%d" % (dc_id, args.host, port), flush=True)
    print("testdc: control listening on %s:%d" % (args.host, srv.control_port), flush=True)
    print("testdc: ready", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    for ev in scenario.get("events", []):
        loop.call_later(float(ev.get("after", 0)), lambda e=ev: srv.control(e))
    await stop.wait()
    await srv.stop()
    print("testdc: stopped", flush=True)


def main():
    ap = argparse.ArgumentParser(description="MTProto test data centre (loopback only)")
    ap.add_argument("--scenario", default="demo", help="scenario JSON file or bundled name")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port-base", type=int, default=0,
                    help="control on N, DCs on N+1..; 0 picks free ports")
    ap.add_argument("--log", help="append one JSON line per request to this file")
    args = ap.parse_args()
    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            raise ValueError
    except ValueError:
        raise SystemExit("testdc: --host must be a loopback address (127.0.0.0/8 or ::1)")
    asyncio.run(amain(args))


if __name__ == "__main__":
    main()
