"""Fixtures that start real FerretDB and real server processes on free ports in temporary folders."""
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import time
from pathlib import Path

import pytest
import requests
import urllib3

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)

ROOT = Path(__file__).resolve().parents[2]
SERVER_BIN = Path(os.environ.get("VEMORA_BIN", ROOT / "build" / "vemora"))
FERRETDB_BIN = ROOT / ".tools" / "bin" / "ferretdb"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc=None, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def stop_process(proc, timeout=10):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class FerretDB:
    def __init__(self, folder, port=None):
        self.folder = Path(folder)
        self.port = port or free_port()
        self.uri = f"mongodb://127.0.0.1:{self.port}/"
        self.proc = None

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        self.log = open(self.folder / "ferretdb.log", "ab")
        self.proc = subprocess.Popen(
            [str(FERRETDB_BIN), "--handler=sqlite", f"--sqlite-url=file:{self.folder}/",
             f"--state-dir={self.folder}", f"--listen-addr=127.0.0.1:{self.port}", "--debug-addr=-",
             "--telemetry=disable", "--log-level=error"],
            stdout=self.log, stderr=subprocess.STDOUT)
        assert wait_for_port(self.port, self.proc), "FerretDB did not start"
        return self

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.log.close()

    def client(self):
        import pymongo
        return pymongo.MongoClient(self.uri, serverSelectionTimeoutMS=5000)


@pytest.fixture(scope="session")
def ferretdb(tmp_path_factory):
    db = FerretDB(tmp_path_factory.mktemp("ferretdb")).start()
    yield db
    db.stop()


@pytest.fixture(scope="session")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cert")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=localhost",
         "-keyout", str(folder / "server.key"), "-out", str(folder / "server.crt")],
        check=True, capture_output=True)
    return folder


class Server:
    """A server process in its own working folder. `output()` is what it printed so far."""

    def __init__(self, folder, port, proc):
        self.folder = folder
        self.port = port
        self.proc = proc
        self.url = f"https://127.0.0.1:{port}"
        self.session = requests.Session()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, **kw):
        return self.request("POST", path, **kw)

    def request(self, method, path, **kw):
        # The session only keeps connections alive: cookies travel only when a test passes them.
        try:
            return self.session.request(method, self.url + path, timeout=30, verify=False, **kw)
        finally:
            self.session.cookies.clear()

    def output(self):
        return (self.folder / "stdout.log").read_text(errors="replace") + \
            (self.folder / "stderr.log").read_text(errors="replace")

    def worker_pids(self):
        out = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout
        return sorted(int(p) for p in out.split())

    def stop(self):
        stop_process(self.proc)


def prepare_folder(folder, certificate, settings, with_cert=True):
    folder.mkdir(parents=True, exist_ok=True)
    if settings is not None:
        (folder / "vemora.env.json").write_text(settings if isinstance(settings, str) else json.dumps(settings))
    if with_cert:
        shutil.copytree(certificate, folder / "cert", dirs_exist_ok=True)
    (folder / "statik").mkdir(exist_ok=True)
    shutil.copy(ROOT / "statik" / "users.png", folder / "statik" / "users.png")
    (folder / "sistem" / "kok").mkdir(parents=True, exist_ok=True)
    shutil.copy(ROOT / "sistem" / "kok" / "flutter_guncelleme.json", folder / "sistem" / "kok")
    (folder / "ffmpeg" / "files").mkdir(parents=True, exist_ok=True)
    for tool in ("ffmpeg", "ffprobe"):
        link = folder / "ffmpeg" / tool
        if not link.exists():
            link.symlink_to(shutil.which(tool))


def launch(folder, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("mongo_uri", "port_as_string", "isci_sayisi")}
    env.update(env_extra or {})
    return subprocess.Popen([str(SERVER_BIN)], cwd=folder, env=env,
                            stdout=open(folder / "stdout.log", "wb"), stderr=open(folder / "stderr.log", "wb"))


def default_settings(ferretdb, port, **extra):
    settings = {"uyg_adi": "Vemora Test", "port_as_string": port, "mongo_uri": ferretdb.uri,
                "sifreleme_kiliti": "test-key", "isci_sayisi": 2, "web_alan_adi": "app.example"}
    settings.update(extra)
    return settings


@pytest.fixture
def start_server(tmp_path, ferretdb, certificate):
    """Starts a server with the given settings; waits until it accepts connections."""
    started = []

    def start(settings=None, name="server", env=None, wait=True):
        if settings is None:
            settings = default_settings(ferretdb, free_port())
        port = int(settings["port_as_string"])
        folder = tmp_path / name
        prepare_folder(folder, certificate, settings)
        proc = launch(folder, env)
        server = Server(folder, port, proc)
        started.append(server)
        if wait:
            assert wait_for_port(port, proc), "server did not start:\n" + server.output()
            wait_for_banner(server)
        return server

    yield start
    for server in started:
        server.stop()


def wait_for_output(server, text, timeout=5):
    """Whether the server writes `text` within `timeout` seconds (handlers may log after their reply)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in server.output():
            return True
        time.sleep(0.05)
    return False


def wait_for_banner(server, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline and "routes:" not in server.output():
        time.sleep(0.05)


@pytest.fixture(scope="module")
def server(tmp_path_factory, ferretdb, certificate):
    """One shared server (two workers) for tests that do not disturb it."""
    folder = tmp_path_factory.mktemp("shared-server")
    port = free_port()
    prepare_folder(folder, certificate, default_settings(ferretdb, port))
    proc = launch(folder)
    srv = Server(folder, port, proc)
    assert wait_for_port(port, proc), "server did not start:\n" + srv.output()
    wait_for_banner(srv)
    yield srv
    srv.stop()


def tls_client_context(minimum=None, maximum=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if minimum:
        ctx.minimum_version = minimum
    if maximum:
        ctx.maximum_version = maximum
    return ctx


def log_in(ferretdb, permissions=None, **fields):
    """A user in goUyeler and a stored session naming it; returns (cookies, user id)."""
    import uuid
    import bson
    import datetime
    db = ferretdb.client().vemora
    user = {"kullaniciAdi": f"u{uuid.uuid4().hex[:10]}", "isim": "Test", "soyIsim": "Kullanici", **fields}
    if permissions is not None:
        user["yetkiler"] = permissions
    user_id = db.goUyeler.insert_one(user).inserted_id
    sid = str(uuid.uuid4())
    db.go_sessions.insert_one({
        "key": sid, "value": bson.encode({"aktifKullaniciID": str(user_id)}),
        "exp": datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)})
    return {"sid": sid}, user_id
