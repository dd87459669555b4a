"""The realtime layer on its own, through the conformance server (compliance-suite settings)."""
import json
import ssl
import subprocess
import time

import pytest
import requests
import websocket

from conftest import ROOT, free_port, wait_for_port

BINARY = ROOT / "build" / "tests" / "conformance" / "vemora_conformance"


@pytest.fixture(scope="module")
def conformance(certificate):
    port = free_port()
    proc = subprocess.Popen([str(BINARY), str(port), str(certificate / "server.crt"), str(certificate / "server.key")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_for_port(port, proc)
    yield port
    proc.terminate()
    proc.wait(10)


def ws(port, path, eio):
    conn = websocket.create_connection(f"wss://127.0.0.1:{port}{path}?EIO={eio}&transport=websocket",
                                       sslopt={"cert_reqs": ssl.CERT_NONE, "check_hostname": False}, timeout=5)
    opened = conn.recv()
    assert opened[0] == "0"
    return conn, json.loads(opened[1:])


def poll(port, path, query, method="GET", data=None):
    return requests.request(method, f"https://127.0.0.1:{port}{path}?{query}", data=data, verify=False, timeout=5)


@pytest.mark.parametrize("eio", [3, 4])
def test_plain_engineio_echo_over_polling_and_websocket(conformance, eio):
    body = poll(conformance, "/engine.io/", f"EIO={eio}&transport=polling").text
    opened = json.loads(body[body.index("{"):])
    assert (opened["pingInterval"], opened["pingTimeout"], opened["maxPayload"]) == (300, 200, 1000000)
    q = f"EIO={eio}&transport=polling&sid={opened['sid']}"
    message = "4hellö" if eio == 4 else f"{len('4hellö')}:4hellö"
    assert poll(conformance, "/engine.io/", q, "POST", message.encode()).text == "ok"
    assert poll(conformance, "/engine.io/", q).content.decode() == message
    conn, _ = ws(conformance, "/engine.io/", eio)
    conn.send("4text")
    assert conn.recv() == "4text"
    conn.send_binary(b"\x01\x02" if eio == 4 else b"\x04\x01\x02")
    assert conn.recv() == (b"\x01\x02" if eio == 4 else b"\x04\x01\x02")
    conn.close()


def test_heartbeat_timeouts(conformance):
    body = poll(conformance, "/engine.io/", "EIO=4&transport=polling").text
    sid = json.loads(body[1:])["sid"]
    assert poll(conformance, "/engine.io/", f"EIO=4&transport=polling&sid={sid}").text == "2"
    time.sleep(0.6)  # the pong never comes
    assert poll(conformance, "/engine.io/", f"EIO=4&transport=polling&sid={sid}").json()["code"] == 1
    # Revision 3: the client pings; silence beyond interval + timeout ends the session.
    body = poll(conformance, "/engine.io/", "EIO=3&transport=polling").text
    sid = json.loads(body[body.index("{"):])["sid"]
    time.sleep(0.7)
    assert poll(conformance, "/engine.io/", f"EIO=3&transport=polling&sid={sid}").json()["code"] == 1


def test_socketio_revision5_auth_events_binary_acks_and_namespaces(conformance):
    conn, _ = ws(conformance, "/socket.io/", 4)
    conn.send('40{"token":"abc"}')
    assert conn.recv().startswith('40{"sid":"')
    assert conn.recv() == '42["auth",{"token":"abc"}]'
    conn.send('451-["message",1,"two",{"_placeholder":true,"num":0}]')
    conn.send_binary(b"\x00\xff")
    assert conn.recv() == '451-["message-back",1,"two",{"_placeholder":true,"num":0}]'
    assert conn.recv() == b"\x00\xff"
    conn.send('421["message-with-ack",{"a":[1]}]')
    assert conn.recv() == '431[{"a":[1]}]'
    conn.send("40/custom,")
    assert conn.recv().startswith('40/custom,{"sid":"')
    assert conn.recv() == '42/custom,["auth",{}]'
    conn.send("40/random,")
    assert conn.recv() == '44/random,{"message":"Invalid namespace"}'
    conn.send("42/random,[\"x\"]")  # an event for a namespace not joined ends the session
    with pytest.raises(Exception):
        for _ in range(10):
            conn.recv()


def test_socketio_revision4_joins_main_namespace_at_once(conformance):
    conn, _ = ws(conformance, "/socket.io/", 3)
    assert conn.recv() == "40"
    assert conn.recv() == '42["auth",{}]'
    conn.send('42["message","x"]')
    assert conn.recv() == '42["message-back","x"]'
    conn.send("41")
    conn.close()


def test_a_namespace_must_be_joined_in_time(conformance):
    conn, _ = ws(conformance, "/socket.io/", 4)
    start = time.time()
    with pytest.raises(Exception):
        while time.time() - start < 5:
            frame = conn.recv()
            if frame == "2":
                conn.send("3")
    assert time.time() - start < 3
