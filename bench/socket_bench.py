#!/usr/bin/env python3
"""1,000 concurrent WebSocket clients (socket.io-client 4) connect, announce a device and wait for their
totals: the time until all have them, and the server's memory per idle connection, against a Node.js
socket.io 4 peer that handles the same event with the same database writes. Both use one FerretDB (on
PostgreSQL, see bench_lib); each server runs RUNS times on an emptied database, the runs alternating, and
the medians are compared (ours first). The server's own CPU time per client is printed too: every process
shares the two cores, so the time until all have their totals also holds the database's and the load's."""
import datetime
import json
import os
import signal
import statistics
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

import bson
import pymongo

from bench_lib import (free_port, make_certificate, npm_peer, proc_status_kb, start_ferretdb_on_postgres, start_server,
                       wait_port)

HERE = Path(__file__).resolve().parent
CLIENTS = 1000
RUNS = 3
NODE_ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin"}


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def make_users(client, n):
    db = client.vemora
    users = [{"_id": bson.ObjectId(), "kullaniciAdi": f"b{i}"} for i in range(n)]
    db.goUyeler.insert_many(users)
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    rows, sessions = [], []
    for u in users:
        sid = str(uuid.uuid4())
        sessions.append({"key": sid, "value": bson.encode({"aktifKullaniciID": str(u["_id"])}), "exp": expires})
        rows.append([sid, str(u["_id"]), str(bson.ObjectId())])
    db.go_sessions.insert_many(sessions)
    return rows


def load(url, pid, cookies, node_path):
    """Runs the load against the server process `pid`: (seconds, KiB per idle connection, completed, CPU s)."""
    baseline, cpu = proc_status_kb(pid, "VmRSS"), cpu_seconds(pid)
    proc = subprocess.Popen(["node", str(HERE / "socket_load.js"), url, str(cookies), "3000"], stdout=subprocess.PIPE,
                            text=True, env={**NODE_ENV, "NODE_PATH": node_path, "UV_THREADPOOL_SIZE": "4"})
    result = json.loads(proc.stdout.readline())
    cpu = cpu_seconds(pid) - cpu
    if "seconds" not in result:  # not every client got its totals within the load script's 120 s
        result = {"seconds": 120.0, "completed": result.get("done", 0)}
    time.sleep(1.5)
    held = proc_status_kb(pid, "VmRSS")
    proc.kill() if proc.poll() is None else None
    proc.wait(60)
    return result["seconds"], (held - baseline) / CLIENTS, result["completed"], cpu


def fresh(client, folder):
    client.drop_database("vemora")
    cookies = folder / f"users-{uuid.uuid4().hex}.json"
    cookies.write_text(json.dumps(make_users(client, CLIENTS)))
    return cookies


def run_ours(tmp, run, uri, client, node_path):
    cookies = fresh(client, tmp)
    server, port = start_server(tmp / f"server{run}", tmp / "cert", uri, isci_sayisi=1)
    try:
        worker = int(subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True, text=True).stdout.split()[0])
        return load(f"https://127.0.0.1:{port}", worker, cookies, node_path)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(15)


def run_peer(tmp, uri, client, node_path):
    cookies = fresh(client, tmp)
    port = free_port()
    peer = subprocess.Popen(["node", str(HERE / "socket_peer.js"), str(port), str(tmp / "cert"), uri],
                            env={**NODE_ENV, "NODE_PATH": node_path}, stdout=subprocess.DEVNULL)
    try:
        wait_port(port)
        return load(f"https://127.0.0.1:{port}", peer.pid, cookies, node_path)
    finally:
        peer.terminate()
        peer.wait(15)


def summary(runs):
    seconds, memory, completed, cpu = (statistics.median(column) for column in zip(*runs))
    return {"seconds": seconds, "memory": memory, "completed": completed, "cpu_ms": cpu * 1000 / CLIENTS,
            "rate": completed / seconds}


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        make_certificate(tmp / "cert")
        node_path = str(npm_peer(tmp / "peer", "socket.io@4", "mongodb@6", "socket.io-client@4"))
        db, uri = start_ferretdb_on_postgres()
        try:
            client = pymongo.MongoClient(uri)
            ours, peer = [], []
            for run in range(RUNS):
                ours.append(run_ours(tmp, run, uri, client, node_path))
                peer.append(run_peer(tmp, uri, client, node_path))
                print(f"run {run + 1}: vemora {ours[-1][0]:.2f} s, {ours[-1][2]} done; "
                      f"node peer {peer[-1][0]:.2f} s, {peer[-1][2]} done", flush=True)
        finally:
            db.terminate()
        o, p = summary(ours), summary(peer)
        print(f"socket.io {CLIENTS} clients connect, announce, get totals (median of {RUNS}): vemora {o['completed']:.0f} "
              f"in {o['seconds']:.2f} s ({o['rate']:.0f}/s), node peer {p['completed']:.0f} in {p['seconds']:.2f} s "
              f"({p['rate']:.0f}/s), rate ratio {o['rate'] / p['rate'] if p['rate'] else float('inf'):.2f}", flush=True)
        print(f"server CPU per client: vemora {o['cpu_ms']:.2f} ms, node peer {p['cpu_ms']:.2f} ms, "
              f"ratio {o['cpu_ms'] / p['cpu_ms']:.2f}", flush=True)
        print(f"memory per idle connection: vemora {o['memory']:.1f} KiB, node peer {p['memory']:.1f} KiB, "
              f"ratio {o['memory'] / p['memory'] if p['memory'] else float('nan'):.2f}", flush=True)


if __name__ == "__main__":
    main()
