"""Engine.IO and socket.io on the wire: handshake, errors, heartbeat, limits and malformed input."""
import json
import ssl
import time

import pytest
import websocket

RS = "\x1e"


def url(server, query):
    return f"{server.url}/socket.io/?{query}"


def handshake(server, eio=4):
    reply = server.get(f"/socket.io/?EIO={eio}&transport=polling&t=abc")
    assert reply.status_code == 200
    return reply


def server_ends(ws, action=None):
    """Whether the server ends the WebSocket (an error, or its close frame) after `action`, within a few
    messages (its pings may come first)."""
    try:
        if action:
            action()
        for _ in range(5):
            opcode, _ = ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return True
    except Exception:
        return True
    return False


def open_session(server):
    body = handshake(server).text
    assert body[0] == "0"
    return json.loads(body[1:])["sid"]


def test_handshake_fields_and_headers(server):
    reply = handshake(server)
    assert reply.headers["Content-Type"] == "text/plain; charset=UTF-8"
    assert reply.headers["Cache-Control"] == "no-store"
    assert reply.headers["Access-Control-Allow-Origin"] == "*"
    opened = json.loads(reply.text[1:])
    assert len(opened["sid"]) == 20 and set(opened["sid"]) <= set(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    assert {k: opened[k] for k in ("upgrades", "pingInterval", "pingTimeout", "maxPayload")} == {
        "upgrades": ["websocket"], "pingInterval": 2000, "pingTimeout": 2000, "maxPayload": 1000000}
    v3 = handshake(server, eio=3).text
    length, rest = v3.split(":", 1)
    assert int(length) == len(rest) and rest.startswith("0{")
    trusted = server.get("/socket.io/?EIO=4&transport=polling", headers={"Origin": "https://app.example:444"})
    assert trusted.headers["Access-Control-Allow-Origin"] == "https://app.example:444"
    assert trusted.headers["Access-Control-Allow-Credentials"] == "true"


@pytest.mark.parametrize("method, query, status, body", [
    ("GET", "EIO=4&transport=carrier-pigeon", 400, {"code": 0, "message": "Transport unknown"}),
    ("GET", "EIO=5&transport=polling", 400, {"code": 5, "message": "Unsupported protocol version"}),
    ("GET", "transport=polling", 400, {"code": 5, "message": "Unsupported protocol version"}),
    ("GET", "EIO=4&transport=polling&sid=nope", 400, {"code": 1, "message": "Session ID unknown"}),
    ("POST", "EIO=4&transport=polling", 400, {"code": 2, "message": "Bad handshake method"}),
    ("GET", "EIO=4&transport=websocket", 400, {"code": 3, "message": "Bad request"}),
])
def test_error_answers(server, method, query, status, body):
    reply = server.session.request(method, url(server, query), verify=False, timeout=10)
    assert reply.status_code == status
    assert reply.json() == body


def test_polling_exchange_heartbeat_and_close(server):
    sid = open_session(server)
    q = f"EIO=4&transport=polling&sid={sid}"
    assert server.post(f"/socket.io/?{q}", data="40").text == "ok"
    connected = server.get(f"/socket.io/?{q}").text
    assert connected.startswith('40{"sid":"') and connected.endswith('"}')
    # The server pings after pingInterval; the held GET is released by it.
    start = time.time()
    assert server.get(f"/socket.io/?{q}").text == "2"
    assert 1.5 < time.time() - start < 3.5
    assert server.post(f"/socket.io/?{q}", data="3").text == "ok"
    # Events are read, malformed ones close the session.
    assert server.post(f"/socket.io/?{q}", data=f'42["anything",1]{RS}421["with-ack"]').text == "ok"
    assert server.post(f"/socket.io/?{q}", data="4abc").status_code == 200
    assert server.get(f"/socket.io/?{q}").json() == {"code": 1, "message": "Session ID unknown"}


def test_unanswered_pings_drop_the_session(server):
    sid = open_session(server)
    q = f"EIO=4&transport=polling&sid={sid}"
    server.post(f"/socket.io/?{q}", data="40")
    time.sleep(5)  # ping after 2 s, no pong within 2 s
    assert server.get(f"/socket.io/?{q}").json()["code"] == 1


def test_payload_limit_and_namespaces(server):
    sid = open_session(server)
    q = f"EIO=4&transport=polling&sid={sid}"
    assert server.post(f"/socket.io/?{q}", data="4" + "x" * 1_000_001).status_code == 413
    server.post(f"/socket.io/?{q}", data="40/admin,")
    assert server.get(f"/socket.io/?{q}").text == '44/admin,{"message":"Invalid namespace"}'


def ws_connect(server, eio=4, sid=None):
    """A WebSocket session of its own, or with `sid` the upgrade of that polling session (no open packet)."""
    ctx = {"cert_reqs": ssl.CERT_NONE, "check_hostname": False}
    query = f"EIO={eio}&transport=websocket" + (f"&sid={sid}" if sid else "")
    ws = websocket.create_connection(f"wss://127.0.0.1:{server.port}/socket.io/?{query}", sslopt=ctx, timeout=10)
    if sid is None:
        opened = ws.recv()
        assert opened.startswith("0{") and json.loads(opened[1:])["upgrades"] == []
    return ws


def test_upgrade_answers_a_poll_that_arrives_during_the_probe(server):
    sid = open_session(server)
    ws = ws_connect(server, sid=sid)
    ws.send("2probe")
    assert ws.recv() == "3probe"
    # The client waits for its running poll to end before it switches; a poll that arrives only now is
    # answered at once with a noop, not held until the next ping.
    assert server.get(f"/socket.io/?EIO=4&transport=polling&sid={sid}").text == "6"
    ws.send("5")
    ws.send("40")
    assert ws.recv().startswith('40{"sid":')
    ws.close()


def test_websocket_binary_attachments_and_oversized_messages(server):
    ws = ws_connect(server)
    ws.send("40")
    assert ws.recv().startswith('40{"sid":')
    ws.send('451-["upload",{"_placeholder":true,"num":0}]')
    ws.send_binary(b"\x01\x02\x03")
    ws.send("2")  # a ping from the client is the wrong direction in revision 4: the session ends
    assert server_ends(ws)
    # A message above maxHttpBufferSize closes only that connection (while it is still being sent, or right
    # after).
    big = ws_connect(server)
    big.send("40")
    big.recv()
    assert server_ends(big, lambda: big.send("4" + "y" * 1_000_001))
    assert handshake(server).status_code == 200


def test_revision3_websocket_joins_main_namespace_and_answers_pings(server):
    ws = ws_connect(server, eio=3)
    assert ws.recv() == "40"
    ws.send("2")
    assert ws.recv() == "3"
    ws.close()
