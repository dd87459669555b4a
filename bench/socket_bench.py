#!/usr/bin/env python3
"""1,000 concurrent WebSocket clients (socket.io-client 4) connect, announce a device and wait for their
totals: the time until all have them, and the server's memory per idle connection, against a Node.js
socket.io 4 peer built in the same run that handles the same event with the same database writes.
One summary line each (ours first)."""
import datetime
import json
import signal
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

import bson
import pymongo

from bench_lib import (ROOT, free_port, make_certificate, npm_peer, proc_status_kb, start_ferretdb_on_postgres, start_server,
                       wait_port)

HERE = Path(__file__).resolve().parent
CLIENTS = 1000


def rss_kb(pid):
    return proc_status_kb(pid, "VmRSS")


def make_users(client, n):
    db = client.vemora
    users = [{"_id": bson.ObjectId(), "kullaniciAdi": f"b{i}"} for i in range(n)]
    db.goUyeler.insert_many(users)
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    rows = []
    for u in users:
        sid = str(uuid.uuid4())
        db.go_sessions.insert_one({"key": sid, "value": bson.encode({"aktifKullaniciID": str(u["_id"])}), "exp": expires})
        rows.append([sid, str(u["_id"]), str(bson.ObjectId())])
    return rows


def run(label, url, pid, cookies, node_path):
    baseline = rss_kb(pid)
    proc = subprocess.Popen(["node", str(HERE / "socket_load.js"), url, str(cookies), "3000"], stdout=subprocess.PIPE,
                            text=True, env={"NODE_PATH": node_path, "PATH": "/usr/local/bin:/usr/bin:/bin",
                                            "UV_THREADPOOL_SIZE": "4"})
    line = proc.stdout.readline()
    result = json.loads(line)
    if "seconds" not in result:  # not every client got its totals within the load script's 120 s
        result = {"seconds": 120.0, "completed": result.get("done", 0)}
    time.sleep(1.5)
    held = rss_kb(pid)
    proc.kill() if proc.poll() is None else None
    proc.wait(60)
    return result["seconds"], (held - baseline) / CLIENTS, result["completed"]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        make_certificate(tmp / "cert")
        node_path = str(npm_peer(tmp / "peer", "socket.io@4", "mongodb@6", "socket.io-client@4"))
        db, uri = start_ferretdb_on_postgres()
        client = pymongo.MongoClient(uri)
        server, port = start_server(tmp / "server", tmp / "cert", uri, isci_sayisi=1)
        try:
            cookies = tmp / "ours.json"
            cookies.write_text(json.dumps(make_users(client, CLIENTS)))
            worker = int(subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True, text=True).stdout.split()[0])
            ours_time, ours_mem, ours_done = run("vemora", f"https://127.0.0.1:{port}", worker, cookies, node_path)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(15)
        peer_port = free_port()
        peer = subprocess.Popen(["node", str(HERE / "socket_peer.js"), str(peer_port), str(tmp / "cert"), uri],
                                env={"NODE_PATH": node_path, "PATH": "/usr/local/bin:/usr/bin:/bin"},
                                stdout=subprocess.DEVNULL)
        try:
            wait_port(peer_port)
            cookies = tmp / "peer.json"
            cookies.write_text(json.dumps(make_users(client, CLIENTS)))
            peer_time, peer_mem, peer_done = run("peer", f"https://127.0.0.1:{peer_port}", peer.pid, cookies, node_path)
        finally:
            peer.terminate()
            db.terminate()
        ours_rate, peer_rate = ours_done / ours_time, peer_done / peer_time
        print(f"socket.io {CLIENTS} clients connect, announce, get totals: vemora {ours_done} in {ours_time:.2f} s "
              f"({ours_rate:.0f}/s), node peer {peer_done} in {peer_time:.2f} s ({peer_rate:.0f}/s), "
              f"rate ratio {ours_rate / peer_rate if peer_rate else float('inf'):.2f}", flush=True)
        print(f"memory per idle connection: vemora {ours_mem:.1f} KiB, node peer {peer_mem:.1f} KiB, "
              f"ratio {ours_mem / peer_mem if peer_mem else float('nan'):.2f}", flush=True)


if __name__ == "__main__":
    main()
