"""The session store in go_sessions behind the cookie "sid"."""
import datetime
import re
import time

import bson

from conftest import FerretDB, default_settings, free_port


SID_ATTRIBUTES = re.compile(
    r"^sid=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}); Max-Age=86400; "
    r"Expires=\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT; Path=/; Secure; HttpOnly; SameSite=Lax$")


def test_vemomongo_answers_true_sets_the_cookie_and_stores_the_session(server, ferretdb):
    reply = server.get("/vemomongo")
    assert reply.status_code == 200
    assert reply.text == "true"
    assert reply.headers["Content-Type"] == "application/json"
    match = SID_ATTRIBUTES.match(reply.headers["Set-Cookie"])
    assert match, reply.headers["Set-Cookie"]
    sid = match.group(1)

    doc = ferretdb.client().vemora.go_sessions.find_one({"key": sid})
    assert doc is not None
    expires = doc["exp"].replace(tzinfo=datetime.timezone.utc)
    ahead = expires - datetime.datetime.now(datetime.timezone.utc)
    assert datetime.timedelta(hours=23, minutes=59) < ahead <= datetime.timedelta(hours=24)
    values = bson.decode(doc["value"])
    assert values == {"test": b'{"Test":"Deneme"}'}

    # The same session is found again (by either worker): no new cookie id.
    again = server.get("/vemomongo", cookies={"sid": sid})
    assert SID_ATTRIBUTES.match(again.headers["Set-Cookie"]).group(1) == sid
    assert ferretdb.client().vemora.go_sessions.count_documents({"key": sid}) == 1


def test_unknown_expired_and_undecodable_sessions_start_fresh(server, ferretdb):
    sessions = ferretdb.client().vemora.go_sessions
    past = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=1)
    future = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    sessions.insert_one({"key": "expired-one", "value": bson.encode({}), "exp": past})
    sessions.insert_one({"key": "garbled-one", "value": b"\x05\x00", "exp": future})
    for sid in ("no-such-session", "expired-one", "garbled-one"):
        reply = server.get("/vemomongo", cookies={"sid": sid})
        fresh = SID_ATTRIBUTES.match(reply.headers["Set-Cookie"]).group(1)
        assert fresh != sid


def test_requests_survive_a_database_outage_and_recover(start_server, tmp_path):
    db = FerretDB(tmp_path / "outage-db").start()
    try:
        port = free_port()
        server = start_server(default_settings(db, port, isci_sayisi=1))
        sid = SID_ATTRIBUTES.match(server.get("/vemomongo").headers["Set-Cookie"]).group(1)

        db.stop()
        during = server.get("/vemomongo", cookies={"sid": sid})
        assert during.status_code == 503  # no session could be loaded; the worker lives on
        assert server.get("/nothing").status_code == 404

        db.start()
        deadline = time.time() + 30
        while time.time() < deadline:
            reply = server.get("/vemomongo", cookies={"sid": sid})
            if reply.status_code == 200:
                break
            time.sleep(0.5)
        assert reply.status_code == 200
        assert SID_ATTRIBUTES.match(reply.headers["Set-Cookie"]).group(1) == sid
        assert len(server.worker_pids()) == 1
    finally:
        db.stop()
