"""Process helpers shared by the benchmark scripts: a FerretDB, a certificate and a server in temporary folders."""
import json
import os
import shutil
import socket
import subprocess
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


def start_ferretdb(folder):
    port = free_port()
    proc = subprocess.Popen(
        [str(ROOT / ".tools/bin/ferretdb"), "--handler=sqlite", f"--sqlite-url=file:{folder}/",
         f"--state-dir={folder}", f"--listen-addr=127.0.0.1:{port}", "--debug-addr=-", "--telemetry=disable",
         "--log-level=error"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, f"mongodb://127.0.0.1:{port}/"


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
