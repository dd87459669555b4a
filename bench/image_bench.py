#!/usr/bin/env python3
"""GET of a stored 2000x1500 JPEG with boyut=300x200 over HTTPS, against a Node.js peer doing the same
transformation with sharp from memory (built in the same run from the npm registry); and the memory peak
of one request for a 24-megapixel picture. One summary line each."""
import io
import re
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import bson
import gridfs
import pymongo
from PIL import Image

from bench_lib import (ROOT, free_port, make_certificate, npm_peer, proc_status_kb, start_ferretdb, start_server,
                       wait_port)

PEER = Path(__file__).resolve().parent / "sharp_peer.js"


def jpeg(w, h):
    img = Image.effect_mandelbrot((w, h), (-2, -1.2, 1, 1.2), 60).convert("RGB")
    buf = io.BytesIO()
    img.save(buf, format="JPEG", quality=90)
    return buf.getvalue()


def wrk(url, seconds=10, connections=16):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", url], capture_output=True, text=True,
                         check=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def peak_kb(pid):
    return proc_status_kb(pid, "VmHWM")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        make_certificate(tmp / "cert")
        node_modules = npm_peer(tmp / "peer", "sharp@0.33")
        db, uri = start_ferretdb(tmp / "db")
        server, port = start_server(tmp / "server", tmp / "cert", uri, adrese_bagli_dagitim="false")
        client = pymongo.MongoClient(uri)
        bucket = gridfs.GridFSBucket(client.vemora, bucket_name="go_files")
        picture = jpeg(2000, 1500)
        (tmp / "picture.jpg").write_bytes(picture)
        file_id = bson.ObjectId()
        bucket.upload_from_stream_with_id(file_id, "p", picture)
        big_id = bson.ObjectId()
        bucket.upload_from_stream_with_id(big_id, "big", jpeg(6000, 4000))
        peer_port = free_port()
        peer = subprocess.Popen(["node", str(PEER), str(peer_port), str(tmp / "cert"), str(tmp / "picture.jpg")],
                                env={"NODE_PATH": str(node_modules), "PATH": "/usr/bin:/bin:/usr/local/bin"},
                                stdout=subprocess.DEVNULL)
        try:
            wait_port(peer_port)
            import requests
            workers = [int(p) for p in subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True,
                                                      text=True).stdout.split()]
            big = f"https://127.0.0.1:{port}/vapiv1/vemoranet.Vemora.sistem.dosyalar.{big_id}.resim"
            for query, what in (("?boyut=300x200", "resampled to 300x200"), ("?negative=true", "full size")):
                before = {pid: peak_kb(pid) for pid in workers}
                requests.get(big + query, verify=False, timeout=120)
                grown = max(peak_kb(pid) - before[pid] for pid in workers)
                print(f"picture 6000x4000 (24 MP), {what}: peak memory of the worker grew by {grown / 1024:.0f} MiB "
                      f"(the decoded RGB picture alone is {6000 * 4000 * 3 / 2**20:.0f} MiB)", flush=True)

            route = f"https://127.0.0.1:{port}/vapiv1/vemoranet.Vemora.sistem.dosyalar.{file_id}.resim?boyut=300x200"
            wrk(route, 2)
            ours = wrk(route)
            theirs = wrk(f"https://127.0.0.1:{peer_port}/resim")
            print(f"picture boyut=300x200: vemora {ours:.0f} req/s, sharp peer {theirs:.0f} req/s, "
                  f"ratio {ours / theirs:.2f}", flush=True)
        finally:
            peer.terminate()
            server.send_signal(signal.SIGTERM)
            server.wait(15)
            db.terminate()


if __name__ == "__main__":
    import urllib3
    urllib3.disable_warnings()
    main()
