#!/usr/bin/env python3
"""HTTPS request rate of the server against nginx serving the same small reply, measured in one run.

Both listen on loopback with the same certificate and one worker per core; wrk drives each with the
same keep-alive load. Prints one summary line per scenario: both rates and their ratio (ours first).

    bench/http_bench.py [--duration 10] [--connections 64] [scenario ...]
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_lib import CORES, ROOT, free_port, make_certificate, start_ferretdb, start_server, wait_port

UNKNOWN_ENVELOPE = (
    '{"durum":{"kodu":200,"tamamlandi":false,"mesaj":"Cannot POST /vapiv1/vemoranet.bench","hata":true,'
    '"hatalar":[{"kategori":"Vemora Sistem","kod":50010000,"baslik":"Komut Çalıştırılırken Hata",'
    '"mesaj":"/vapiv1/vemoranet.bench Adresi Tanımlanmamış","sistemMesaji":"\\u003cnil\\u003e",'
    '"cozumler":{"kullanici":["Bir Kaç Kere Daha Deneyin.","Girdiğiniz Bilgileri Kontrol Ediniz",'
    '"Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"],'
    '"yazilimci":["Bir Kaç Kere Daha Request Edin.","Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin",'
    '"Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.",'
    '"Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."]}}]},"sonuc":null}')

# A JSON command of about 1 KB.
COMMAND_1KB = json.dumps({"komut": "bench", "veri": [{"ad": f"kayit{i}", "deger": i * 1.5, "aktif": i % 2 == 0}
                                                      for i in range(24)]})

# name -> (method, path, body text or None, the reply nginx gives)
SCENARIOS = {
    "not-found": ("GET", "/bench/unknown", None, (404, "text/plain; charset=utf-8", "Cannot GET /bench/unknown")),
    "unknown-command": ("POST", "/vapiv1/vemoranet.bench", COMMAND_1KB, (200, "application/json", UNKNOWN_ENVELOPE)),
}


def start_nginx(folder, cert, reply):
    status, content_type, body = reply
    port = free_port()
    folder.mkdir()
    conf = folder / "nginx.conf"
    conf.write_text(f"""
worker_processes {CORES};
user root;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{port} ssl reuseport;
    ssl_certificate {cert}/server.crt;
    ssl_certificate_key {cert}/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {{
      default_type "{content_type}";
      return {status} '{body}';
    }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", str(folder), "-c", str(conf)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port


def wrk(port, method, path, body_file, duration, connections):
    script = None
    if method != "GET" or body_file:
        script = Path(tempfile.mktemp(suffix=".lua"))
        body = body_file or ""
        script.write_text(f'wrk.method = "{method}"\nwrk.body = {json.dumps(body)}\n'
                          'wrk.headers["Content-Type"] = "application/json"\n')
    cmd = ["wrk", f"-t{CORES}", f"-c{connections}", f"-d{duration}s", "--latency"]
    if script:
        cmd += ["-s", str(script)]
    cmd.append(f"https://127.0.0.1:{port}{path}")
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    return rate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("scenarios", nargs="*", default=list(SCENARIOS))
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx"):
        sys.exit("bench: wrk and nginx are needed (scripts/setup installs them)")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        make_certificate(tmp / "cert")
        db, uri = start_ferretdb(tmp / "db")
        # wrk connects from one address: spread its connections over the workers as nginx does.
        server, server_port = start_server(tmp / "server", tmp / "cert", uri, adrese_bagli_dagitim="false")
        try:
            for name in args.scenarios:
                method, path, body, reply = SCENARIOS[name]
                nginx, nginx_port = start_nginx(tmp / f"nginx-{name}", tmp / "cert", reply)
                try:
                    wrk(server_port, method, path, body, 2, args.connections)  # warm-up
                    ours = wrk(server_port, method, path, body, args.duration, args.connections)
                    theirs = wrk(nginx_port, method, path, body, args.duration, args.connections)
                finally:
                    nginx.send_signal(signal.SIGQUIT)
                    nginx.wait(10)
                print(f"{name}: vemora {ours:.0f} req/s, nginx {theirs:.0f} req/s, ratio {ours / theirs:.2f}",
                      flush=True)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(15)
            db.terminate()
            db.wait(10)


if __name__ == "__main__":
    main()
