#!/usr/bin/env python3
"""The data API against baselines measured in the same run.

- upload: a 100 MB file (PDF signature, so the encoder does not run) sent through "ekle" as multipart,
  staged and stored in GridFS, in MB/s; baselines: cp of the same file on the same disk, and the same file
  written straight into GridFS with pymongo (the database's own ceiling).
- aggregate: the "aggregate" command on a 1,000-document collection over HTTPS keep-alive; baseline: the
  same pipeline run with pymongo directly against the same database.
Prints one summary line per scenario (ours first, then the baseline, then the ratio).
"""
import datetime
import json
import shutil
import signal
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

import bson
import gridfs
import pymongo
import requests
import urllib3

from bench_lib import make_certificate, start_ferretdb, start_server

urllib3.disable_warnings()
API = "https://127.0.0.1:{}/vapiv1/vemoranet.Vemora.sistem.DB.{}.{}"


def log_in(client):
    db = client.vemora
    user_id = db.goUyeler.insert_one({"kullaniciAdi": "bench"}).inserted_id
    sid = str(uuid.uuid4())
    db.go_sessions.insert_one({"key": sid, "value": bson.encode({"aktifKullaniciID": str(user_id)}),
                               "exp": datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)})
    return {"sid": sid}


def upload(tmp, port, cookies, client):
    source = tmp / "big.pdf"
    with open(source, "wb") as f:
        f.write(b"%PDF-1.7\n")
        block = bytes(range(256)) * 4096
        while f.tell() < 100 * 1024 * 1024:
            f.write(block)
    size_mb = source.stat().st_size / 1e6
    start = time.perf_counter()
    shutil.copyfile(source, tmp / "copy.pdf")
    subprocess.run(["sync"], check=True)
    cp_rate = size_mb / (time.perf_counter() - start)
    (tmp / "copy.pdf").unlink()

    session = requests.Session()
    with open(source, "rb") as f:
        start = time.perf_counter()
        reply = session.post(API.format(port, "bench", "ekle"), verify=False, cookies=cookies,
                             data={"req_body": "{}"}, files={str(bson.ObjectId()): ("big.pdf", f, "application/pdf")})
        ours = size_mb / (time.perf_counter() - start)
    assert reply.json()["durum"]["tamamlandi"], reply.text
    # The database's own write rate bounds every upload: the same file straight into GridFS with pymongo.
    bucket = gridfs.GridFSBucket(client.vemora, bucket_name="benchfs")
    with open(source, "rb") as f:
        start = time.perf_counter()
        bucket.upload_from_stream_with_id(bson.ObjectId(), "big.pdf", f)
        direct = size_mb / (time.perf_counter() - start)
    print(f"upload 100 MB: vemora {ours:.0f} MB/s, cp {cp_rate:.0f} MB/s, ratio {ours / cp_rate:.2f}; "
          f"pymongo GridFS {direct:.0f} MB/s, ratio {ours / direct:.2f}", flush=True)


def aggregate(port, cookies, client, rounds=100):
    coll = client.vemora.aggbench
    coll.insert_many([{"n": i, "ad": f"kayit{i}", "grup": i % 10, "puan": i * 0.5} for i in range(1000)])
    pipeline = [{"$match": {"grup": {"$lt": 10}}}, {"$sort": {"n": 1}}]
    body = json.dumps({"aggregate": pipeline})
    session = requests.Session()
    url = API.format(port, "aggbench", "aggregate")
    assert len(session.post(url, data=body, cookies=cookies, verify=False).json()["sonuc"]) == 1000
    start = time.perf_counter()
    for _ in range(rounds):
        session.post(url, data=body, cookies=cookies, verify=False).content
    ours = rounds / (time.perf_counter() - start)
    list(coll.aggregate(pipeline))
    start = time.perf_counter()
    for _ in range(rounds):
        list(coll.aggregate(pipeline))
    theirs = rounds / (time.perf_counter() - start)
    print(f"aggregate 1000 documents: vemora {ours:.1f} req/s, pymongo {theirs:.1f} runs/s, ratio {ours / theirs:.2f}",
          flush=True)


def main():
    with tempfile.TemporaryDirectory(dir=Path(__file__).resolve().parent) as tmp:
        tmp = Path(tmp)
        make_certificate(tmp / "cert")
        db, uri = start_ferretdb(tmp / "db")
        server, port = start_server(tmp / "server", tmp / "cert", uri, isci_sayisi=1)
        client = pymongo.MongoClient(uri)
        try:
            cookies = log_in(client)
            upload(tmp, port, cookies, client)
            aggregate(port, cookies, client)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(15)
            db.terminate()
            db.wait(10)


if __name__ == "__main__":
    main()
