"""Start-up, listening, TLS and the prefork supervision, against real processes."""
import json
import os
import signal
import socket
import ssl
import subprocess
import time

import pytest

from conftest import default_settings, free_port, launch, prepare_folder, tls_client_context, wait_for_port


def run_to_exit(folder, timeout=30):
    proc = launch(folder)
    proc.wait(timeout)
    out = (folder / "stdout.log").read_text() + (folder / "stderr.log").read_text()
    return proc.returncode, out


@pytest.mark.parametrize("name, settings, with_cert, expected", [
    ("missing-file", None, True, "open vemora.env.json: No such file or directory"),
    ("empty-object", "{}", True, "empty env file loaded"),
    ("invalid-json", '{"uyg_adi": ', True, "invalid JSON in settings file"),
    ("not-an-object", "[1, 2]", True, "must be a JSON object"),
    ("missing-cert", "DEFAULT", False, "cert/server.crt"),
    ("empty-port", {"port_as_string": ""}, True, 'invalid port ""'),
    ("port-out-of-range", {"port_as_string": "70000"}, True, 'invalid port "70000"'),
    ("malformed-mongo-uri", {"mongo_uri": "mongo:/nope"}, True, "error parsing uri"),
])
def test_start_up_failures_end_with_the_error(tmp_path, ferretdb, certificate, name, settings, with_cert, expected):
    folder = tmp_path / name
    if settings == "DEFAULT":
        settings = default_settings(ferretdb, free_port())
    elif isinstance(settings, dict):
        settings = {**default_settings(ferretdb, free_port()), **settings}
    prepare_folder(folder, certificate, settings, with_cert=with_cert)
    code, out = run_to_exit(folder)
    assert code != 0
    assert expected in out
    # Errors are printed with the date and time in front.
    line = next(l for l in out.splitlines() if expected in l)
    assert line[4] == "/" and line[10] == " " and line[13] == ":"


def test_mongo_uri_password_is_masked_in_errors(tmp_path, ferretdb, certificate):
    folder = tmp_path / "masked"
    settings = default_settings(ferretdb, free_port(), mongo_uri="mongodb://user:s3cret@127.0.0.1:1/?bogusOption=%%%")
    prepare_folder(folder, certificate, settings)
    code, out = run_to_exit(folder, timeout=60)
    assert code != 0
    assert "s3cret" not in out


def test_a_port_in_use_ends_the_start(tmp_path, ferretdb, certificate):
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen()
        port = taken.getsockname()[1]
        folder = tmp_path / "busy"
        prepare_folder(folder, certificate, default_settings(ferretdb, port))
        code, out = run_to_exit(folder)
    assert code != 0
    assert f":{port}" in out and "Address already in use" in out


def test_settings_file_wins_over_the_environment_and_numbers_become_text(start_server, ferretdb):
    # port_as_string is written as a JSON number; an environment value for it loses to the file.
    port = free_port()
    server = start_server(default_settings(ferretdb, port), env={"port_as_string": "1"})
    assert server.get("/vemomongo").json() is True
    assert "Vemora Test" in server.output()


def test_tls_below_1_2_is_refused_and_1_2_accepted(server):
    ctx = tls_client_context(maximum=ssl.TLSVersion.TLSv1_1)
    try:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    except ssl.SSLError:
        pass
    with pytest.raises((ssl.SSLError, ConnectionError)):
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as raw:
            with ctx.wrap_socket(raw):
                pass
    ctx12 = tls_client_context(minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.TLSv1_2)
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as raw:
        with ctx12.wrap_socket(raw) as tls:
            assert tls.version() == "TLSv1.2"


def raw_request(port, data, read_timeout=5):
    """Sends raw bytes over TLS and returns everything the server answers before it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as raw:
        with tls_client_context().wrap_socket(raw) as tls:
            tls.sendall(data)
            chunks = []
            try:
                while True:
                    chunk = tls.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
            except (socket.timeout, ssl.SSLError, ConnectionError):
                pass
            return b"".join(chunks)


def test_bad_input_closes_only_that_connection(server):
    # A body above the limit is refused before any middleware runs.
    reply = raw_request(server.port, b"POST /vapiv1/x HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152001\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 413")
    # Malformed request line, oversized header, bad chunk size: the connection is closed.
    assert raw_request(server.port, b"NOT HTTP\r\n\r\n") == b""
    assert b"200 OK" not in raw_request(server.port, b"GET / HTTP/1.1\r\nX: " + b"a" * 70000 + b"\r\n\r\n")
    bad_chunk = b"POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n"
    assert b"HTTP/1.1" not in raw_request(server.port, bad_chunk)
    # Garbage where a TLS handshake belongs.
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as raw:
        raw.sendall(b"GET / HTTP/1.1\r\n\r\n")
        raw.settimeout(5)
        try:
            raw.recv(100)
        except (ConnectionError, socket.timeout):
            pass
    # Everyone else is still served.
    assert server.get("/vemomongo").status_code == 200


def test_keep_alive_head_expect_and_chunked_bodies(server):
    request = (b"POST /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
               b"5\r\nhello\r\n0\r\n\r\n"
               b"HEAD /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
               b"GET /nothing?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    reply = raw_request(server.port, request).decode()
    assert reply.startswith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found")
    assert reply.count("HTTP/1.1 404 Not Found") == 3
    assert reply.count("Cannot POST /nothing") == 1
    assert reply.count("Cannot GET /nothing") == 1  # HEAD answers without a body
    assert "Cannot HEAD" not in reply


def test_two_workers_serve_and_a_killed_worker_is_replaced(start_server):
    server = start_server()
    pids = server.worker_pids()
    assert len(pids) == 2
    # Connections are routed by client address: one address always meets the same worker, and
    # different addresses reach both.
    conns = []
    for host in range(1, 9):
        for _ in range(3):
            c = socket.socket()
            c.bind((f"127.0.0.{host}", 0))
            c.connect(("127.0.0.1", server.port))
            conns.append(c)
    time.sleep(0.5)
    holders = subprocess.run(["ss", "-tnpH", "state", "established", f"( sport = :{server.port} )"],
                             capture_output=True, text=True).stdout
    for c in conns:
        c.close()
    owner = {}
    for line in holders.splitlines():
        fields = line.split()
        peer = fields[3].rsplit(":", 1)[0]
        pid = int(line.split("pid=")[1].split(",")[0])
        owner.setdefault(peer, set()).add(pid)
    assert all(len(p) == 1 for p in owner.values()), owner
    assert set().union(*owner.values()) == set(pids)

    os.kill(pids[0], signal.SIGKILL)
    deadline = time.time() + 15
    while time.time() < deadline:
        now = server.worker_pids()
        if len(now) == 2 and pids[0] not in now:
            break
        time.sleep(0.1)
    assert len(server.worker_pids()) == 2 and pids[0] not in server.worker_pids()
    assert f"worker {pids[0]} ended with signal 9" in server.output()
    for _ in range(10):
        assert server.get("/vemomongo").status_code == 200

    # SIGTERM to the master stops every worker and ends it with success.
    workers = server.worker_pids()
    server.proc.send_signal(signal.SIGTERM)
    assert server.proc.wait(15) == 0
    for pid in workers:
        assert not os.path.exists(f"/proc/{pid}") or "zombie" in open(f"/proc/{pid}/status").read().lower()
