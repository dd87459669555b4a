"""Process helpers shared by the benchmark scripts: a FerretDB, a certificate and a server in temporary folders."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORES = os.cpu_count() or 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def _ferretdb(state_dir, *handler):
    """A quiet FerretDB with the given handler flags on a free port, once it listens: (process, port)."""
    port = free_port()
    proc = subprocess.Popen(
        [str(ROOT / ".tools/bin/ferretdb"), *handler, f"--state-dir={state_dir}", f"--listen-addr=127.0.0.1:{port}",
         "--debug-addr=-", "--telemetry=disable", "--log-level=error"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port


def start_ferretdb(folder):
    proc, port = _ferretdb(folder, "--handler=sqlite", f"--sqlite-url=file:{folder}/")
    return proc, f"mongodb://127.0.0.1:{port}/"


class _FerretOnPostgres:
    """FerretDB over a PostgreSQL cluster of its own; terminate() stops both."""

    def __init__(self):
        bindir = Path("/usr/lib/postgresql") / sorted(os.listdir("/usr/lib/postgresql"))[-1] / "bin"
        # A folder of its own under /tmp: the database account cannot enter the caller's private folders.
        self.folder = folder = Path(tempfile.mkdtemp(prefix="vemora-bench-pg-"))
        # PostgreSQL refuses to run as root: the cluster then belongs to the "postgres" account.
        self.as_owner = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
        if self.as_owner:
            shutil.chown(folder, "postgres")
        self.pg_ctl, self.data = str(bindir / "pg_ctl"), str(folder / "data")
        subprocess.run(self.as_owner + [str(bindir / "initdb"), "-D", self.data, "-A", "trust", "-U", "postgres"],
                       check=True, capture_output=True)
        pg_port = free_port()
        options = (f"-p {pg_port} -k {folder} -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off -c wal_level=minimal -c max_wal_senders=0")
        subprocess.run(self.as_owner + [self.pg_ctl, "-D", self.data, "-o", options, "-l", str(folder / "log"), "-w",
                                        "start"], check=True, capture_output=True)
        subprocess.run(self.as_owner + [str(bindir / "createdb"), "-h", "127.0.0.1", "-p", str(pg_port), "-U", "postgres",
                                        "ferretdb"], check=True, capture_output=True)
        self.ferretdb, self.port = _ferretdb(folder, "--handler=postgresql",
                                             f"--postgresql-url=postgres://postgres@127.0.0.1:{pg_port}/ferretdb")

    def terminate(self):
        self.ferretdb.terminate()
        self.ferretdb.wait(15)
        subprocess.run(self.as_owner + [self.pg_ctl, "-D", self.data, "-m", "fast", "stop"], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def start_ferretdb_on_postgres():
    """A FerretDB whose equality filters run inside PostgreSQL: with the SQLite handler every filter on a field
    other than _id decodes the whole collection in FerretDB (about 33 ms per query on 1,000 documents), which
    then hides the servers under test."""
    db = _FerretOnPostgres()
    return db, f"mongodb://127.0.0.1:{db.port}/"


def make_certificate(folder):
    folder.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-keyout", str(folder / "server.key"), "-out", str(folder / "server.crt")],
                   check=True, capture_output=True)


def start_server(folder, cert, mongo_uri, **settings):
    port = free_port()
    folder.mkdir()
    shutil.copytree(cert, folder / "cert")
    (folder / "statik").mkdir()
    (folder / "ffmpeg" / "files").mkdir(parents=True)
    for tool in ("ffmpeg", "ffprobe"):
        (folder / "ffmpeg" / tool).symlink_to(shutil.which(tool))
    (folder / "vemora.env.json").write_text(json.dumps(
        {"uyg_adi": "bench", "port_as_string": str(port), "mongo_uri": mongo_uri, "sifreleme_kiliti": "bench",
         **settings}))
    proc = subprocess.Popen([str(ROOT / "build/vemora")], cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_port(port)
    time.sleep(1)  # every worker serving
    return proc, port




def npm_peer(folder, *packages):
    """A folder with the given npm packages installed, for a benchmark's peer; returns its node_modules."""
    folder.mkdir()
    (folder / "package.json").write_text('{"private":true}')
    subprocess.run(["npm", "install", "--silent", "--no-audit", "--no-fund", *packages], cwd=folder, check=True,
                   capture_output=True)
    return folder / "node_modules"


def proc_status_kb(pid, field):
    """A memory figure of /proc/PID/status in KiB (VmRSS, VmHWM, ...)."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0
