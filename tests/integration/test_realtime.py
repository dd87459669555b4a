"""Realtime presence with the official socket.io clients (protocol generations 2 and 4) and python-socketio."""
import json
import os
import subprocess
import time

import bson
import pytest

from conftest import ROOT, log_in, wait_for_output

CLIENT = ROOT / "tests" / "interop" / "client.js"
NODE_PATH = ROOT / ".tools" / "interop" / "node_modules"
TOTALS = "Vemora.sistem.cihaz.bağlandı.toplamlar"
ZERO = {"desktop": 0, "machine": 0, "mobile": 0, "tablet": 0, "tv": 0}


def start_client(server, **scenario):
    scenario.setdefault("url", server.url)
    scenario.setdefault("version", 4)
    scenario.setdefault("transports", ["polling", "websocket"])
    env = dict(os.environ, NODE_PATH=str(NODE_PATH))
    return subprocess.Popen(["node", str(CLIENT), json.dumps(scenario)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)


def events(proc, timeout=30):
    out, err = proc.communicate(timeout=timeout)
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    assert proc.returncode == 0, (lines, err)
    return lines


def announcement(device_id, user_id=None, kind="desktop"):
    vemora = {"cihaz_kimlik": str(device_id), "cihaz_tipi": kind, "cihaz_bilgi": {"model": "x"}}
    if user_id is not None:
        vemora["kullanici_kimlik"] = str(user_id)
    return {"Vemora": vemora, "other": 1}


@pytest.mark.parametrize("version", [4, 2])
@pytest.mark.parametrize("transports", [["polling"], ["websocket"], ["polling", "websocket"]])
def test_official_clients_connect_announce_and_receive_totals(server, ferretdb, version, transports):
    cookies, user_id = log_in(ferretdb)
    device = bson.ObjectId()
    got = events(start_client(server, version=version, transports=transports, cookie=f"sid={cookies['sid']}",
                              announce=announcement(device, user_id), holdMs=1500))
    kinds = [e["event"] for e in got]
    assert kinds[0] == "connect" and "connect_error" not in kinds
    totals = [e["args"] for e in got if e["event"] == "totals"]
    assert totals == [[[{**ZERO, "desktop": 1}]]]
    assert "ack" not in kinds  # the announcement is never acknowledged
    expected = "websocket" if "websocket" in transports else "polling"
    assert next(e["name"] for e in got if e["event"] == "transport") == expected

    db = ferretdb.client().vemora
    assert db.goCihazlar.find_one({"kimlik": device})["tipi"] == "desktop"
    # The disconnect removed the socket's records.
    deadline = time.time() + 5
    while time.time() < deadline and db.goSoketler.count_documents({"cihaz": device}):
        time.sleep(0.1)
    assert db.goSoketler.count_documents({"cihaz": device}) == 0


def test_records_user_binding_and_totals_between_two_sockets(server, ferretdb):
    cookies, user_id = log_in(ferretdb)
    db = ferretdb.client().vemora
    first = start_client(server, cookie=f"sid={cookies['sid']}", holdMs=6000,
                         announce=announcement(bson.ObjectId(), user_id, "desktop"))
    time.sleep(1.5)
    second_device = bson.ObjectId()
    second = events(start_client(server, cookie=f"sid={cookies['sid']}", holdMs=800,
                                 announce=announcement(second_device, user_id, "tv-box")))
    record = db.goSoketler.find_one({"cihaz": second_device})
    assert record is None or record["kullanici"] == user_id
    first_events = events(first)
    totals = [e["args"][0][0] for e in first_events if e["event"] == "totals"]
    # Its own announcement, the second socket's, then the second socket's disconnect.
    ids = [e[k] for e in first_events + second if e["event"] == "connect" for k in ("id", "engine") if e.get(k)]
    story = (first_events, second, [line for line in server.output().splitlines() if any(i in line for i in ids)])
    assert totals[0] == {**ZERO, "desktop": 1}, story
    assert {**ZERO, "desktop": 1, "tv-box": 1} in totals, story
    assert totals[-1] == {**ZERO, "desktop": 1, "tv-box": 0} or totals[-1] == {**ZERO, "desktop": 1}
    assert [e["args"] for e in second if e["event"] == "totals"] == [[[{**ZERO, "desktop": 1, "tv-box": 1}]]]


@pytest.mark.parametrize("vemora, message", [
    (None, "Hata: receivedData['Vemora'] beklenen formatta değil."),
    ("text", "Hata: receivedData['Vemora'] beklenen formatta değil."),
    ({"cihaz_kimlik": 5}, "Hata: cihaz_kimlik string değil."),
    ({"cihaz_kimlik": "507f1f77bcf86cd79943901"}, "Hata: Geçersiz ObjectID (507f1f77bcf86cd79943901): "),
])
def test_malformed_announcements(server, ferretdb, vemora, message):
    body = {} if vemora is None else {"Vemora": vemora}
    cookies, user_id = log_in(ferretdb)
    if isinstance(vemora, dict) and len(vemora["cihaz_kimlik"] if isinstance(vemora["cihaz_kimlik"], str) else "") == 23:
        vemora["kullanici_kimlik"] = str(user_id)
    got = events(start_client(server, cookie=f"sid={cookies['sid']}", announce=body, holdMs=800))
    assert wait_for_output(server, message), server.output()[-3000:]
    if message.startswith("Hata: Geçersiz"):
        # Stored under the all-zero device; the totals come out all zero while that record exists.
        assert [e["args"] for e in got if e["event"] == "totals"] == [[[ZERO]]]
    else:
        assert not [e for e in got if e["event"] == "totals"]


def test_a_foreign_user_id_is_not_bound(server, ferretdb):
    cookies, _ = log_in(ferretdb)
    _, other = log_in(ferretdb)
    device = bson.ObjectId()
    got = events(start_client(server, cookie=f"sid={cookies['sid']}", announce=announcement(device, other),
                              holdMs=1200))
    assert not [e for e in got if e["event"] == "totals"]


def test_python_socketio_client(server, ferretdb, monkeypatch):
    import socketio as pysio
    # requests prefers a CA bundle from the environment over the client's own ssl_verify=False.
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        monkeypatch.delenv(name, raising=False)
    cookies, user_id = log_in(ferretdb)
    received = []
    for transports in (["polling"], ["websocket"]):
        client = pysio.Client(ssl_verify=False, reconnection=False)
        client.on(TOTALS, lambda *args: received.append(args))
        client.connect(server.url, transports=transports, headers={"Cookie": f"sid={cookies['sid']}"},
                       wait_timeout=5)
        client.emit("Vemora.sistem.io.cihaz.baglandi", announcement(bson.ObjectId(), user_id, "mobile"))
        deadline = time.time() + 5
        while time.time() < deadline and not received:
            time.sleep(0.05)
        client.disconnect()
        assert received and received[-1] == ([{**ZERO, "mobile": 1}],), transports
        received.clear()


def test_a_server_start_empties_the_presence_records(start_server, ferretdb):
    db = ferretdb.client().vemora
    db.goSoketler.insert_one({"soket": "stale", "cihaz": bson.ObjectId(), "kullanici": None})
    db.hareketler.insert_many([{"vt": "Vemora.sistem.io.cihazlar.cihaz", "veri": {"soketler": ["x", "y"]}},
                               {"vt": "baska", "veri": {"soketler": ["z"]}}])
    device = db.goCihazlar.insert_one({"kimlik": bson.ObjectId(), "tipi": "tv"}).inserted_id
    start_server()
    assert db.goSoketler.count_documents({}) == 0
    assert db.hareketler.find_one({"vt": "Vemora.sistem.io.cihazlar.cihaz"})["veri"]["soketler"] == []
    assert db.hareketler.find_one({"vt": "baska"})["veri"]["soketler"] == ["z"]
    assert db.goCihazlar.find_one({"_id": device}) is not None
