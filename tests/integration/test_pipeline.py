"""The request pipeline: envelope, errors, cross-origin policy, static files, metrics, body and uploads."""
import json
import re

import pytest

from conftest import default_settings, free_port, wait_for_output

COMMAND_ERROR = ('{"kategori":"Vemora Sistem","kod":50010000,"baslik":"Komut Çalıştırılırken Hata",'
                 '"mesaj":"/vapiv1/vemoranet.none Adresi Tanımlanmamış","sistemMesaji":"\\u003cnil\\u003e",'
                 '"cozumler":{"kullanici":["Bir Kaç Kere Daha Deneyin.","Girdiğiniz Bilgileri Kontrol Ediniz",'
                 '"Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir"],'
                 '"yazilimci":["Bir Kaç Kere Daha Request Edin.","Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin",'
                 '"Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.",'
                 '"Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz."]}}')


def test_unknown_command_is_an_envelope_and_the_same_get_is_plain_404(server):
    reply = server.post("/vapiv1/vemoranet.none", data=b'{"a": 1}')
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.content.decode() == (
        '{"durum":{"kodu":200,"tamamlandi":false,"mesaj":"Cannot POST /vapiv1/vemoranet.none","hata":true,'
        '"hatalar":[' + COMMAND_ERROR + ']},"sonuc":null}')
    assert wait_for_output(server, "Hata Mevcut -->Cannot POST /vapiv1/vemoranet.none\n")

    plain = server.get("/vapiv1/vemoranet.none?x=<1>")
    assert plain.status_code == 404
    assert plain.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert plain.text == "Cannot GET /vapiv1/vemoranet.none"
    # The prefix test of the envelope respects letter case; routing does not.
    upper = server.post("/VAPIV1/vemoranet.none")
    assert upper.status_code == 404 and upper.text == "Cannot POST /VAPIV1/vemoranet.none"


def test_request_id_is_echoed_or_made(server):
    assert server.get("/x", headers={"X-Request-ID": "abc-123"}).headers["X-Request-ID"] == "abc-123"
    fresh = server.get("/x").headers["X-Request-ID"]
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", fresh)


@pytest.mark.parametrize("path", ["/vapiv1/vemoranet.nothing.here", "/kavro/whatever", "/vapiv1/vemoranet.test"])
def test_preflight_answers_204_for_allowed_and_other_origins(server, path):
    allowed = server.session.options(server.url + path, verify=False, headers={
        "Origin": "https://APP.example:9000", "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type", "Access-Control-Request-Private-Network": "true"})
    assert allowed.status_code == 204
    assert allowed.content == b""
    h = allowed.headers
    assert h["Access-Control-Allow-Origin"] == "https://APP.example:9000"
    assert h["Access-Control-Allow-Credentials"] == "true"
    assert h["Access-Control-Allow-Methods"] == "GET, POST, HEAD, PUT, DELETE, PATCH, OPTIONS, TRACE"
    assert h["Access-Control-Allow-Headers"] == (
        "*, Content-Type, Authorization, Mode, cihaz_kimlik, cihaz_bilgi, uygulama, access-control-allow-origin, "
        "access-control-allow-credentials, cihaz_tipi, Content-Type, X-Requested-With")
    assert h["Access-Control-Allow-Private-Network"] == "true"
    assert h["Vary"] == "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"
    assert "Access-Control-Max-Age" not in h

    other = server.session.options(server.url + path, verify=False, headers={
        "Origin": "https://evil.example", "Access-Control-Request-Method": "POST"})
    assert other.status_code == 204
    assert "Access-Control-Allow-Origin" not in other.headers


def test_actual_request_from_an_allowed_origin_carries_each_header_once(server):
    reply = server.post("/vapiv1/vemoranet.none", headers={"Origin": "https://app.example:444"})
    raw = reply.raw.headers
    assert raw.getlist("Access-Control-Allow-Origin") == ["https://app.example:444"]
    assert raw.getlist("Access-Control-Expose-Headers") == ["*, Content-Length, Content-Type, X-Requested-With"]
    assert raw.getlist("Vary") == ["Origin"]
    assert "Access-Control-Allow-Origin" not in server.post("/vapiv1/x", headers={"Origin": "https://x"}).headers


def test_static_files_hide_later_routes_and_never_leave_the_folder(start_server):
    server = start_server()
    statik = server.folder / "statik"
    (statik / "metrics").write_text("a file named metrics")
    (statik / "docs").mkdir()
    (statik / "docs" / "index.html").write_text("<p>docs</p>")
    assert server.get("/metrics").text == "a file named metrics"
    docs = server.get("/docs/")
    assert docs.text == "<p>docs</p>" and docs.headers["Content-Type"].startswith("text/html")
    assert server.session.head(server.url + "/users.png", verify=False).headers["Content-Type"] == "image/png"
    assert server.get("/users.png").content == (statik / "users.png").read_bytes()
    # A file that does not exist resets the reply and the walk goes on (here to the not-found error).
    missing = server.get("/missing.txt")
    assert missing.status_code == 404 and missing.text == "Cannot GET /missing.txt"
    (server.folder / "secret.txt").write_text("outside")
    for path in ["/../secret.txt", "/%2e%2e/secret.txt", "/docs/..%2f..%2fsecret.txt", "/..%5csecret.txt"]:
        reply = server.get(path)
        assert "outside" not in reply.text, path
    (statik / "link").symlink_to(server.folder / "secret.txt")
    assert "outside" not in server.get("/link").text
    assert server.post("/metrics").status_code == 405


def test_metrics_page_and_figures(server):
    page = server.get("/metrics")
    assert page.status_code == 200
    assert page.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "<title>Vemora Metrikler</title>" in page.text and "3000" in page.text
    figures = server.get("/metrics", headers={"Accept": "application/json"}).json()
    assert set(figures["pid"]) == {"cpu", "ram", "conns"}
    assert set(figures["os"]) == {"cpu", "ram", "total_ram", "load_avg", "conns"}
    assert figures["pid"]["ram"] > 0 and figures["pid"]["conns"] >= 1


def test_undecodable_body_goes_on_with_a_console_line(server):
    reply = server.post("/vapiv1/vemoranet.none", data=b"\x89PNG not json")
    assert reply.json()["durum"]["hata"] is True
    assert wait_for_output(server, "JSON Parse Hatası: ")


def test_upload_is_staged_under_its_id_with_the_command_logged(server):
    file_id = "507f1f77bcf86cd799439011"
    payload = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40
    reply = server.post("/vapiv1/vemoranet.test", data={"req_body": '{"x": 1}'},
                        files={file_id: ("C:\\Users\\me\\resim.png", payload, "image/png")})
    body = reply.json()
    assert body == {"durum": {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None},
                    "sonuc": None}
    staged = server.folder / "ffmpeg" / "files" / f"{file_id}resim.png"
    assert staged.read_bytes() == payload
    assert re.search(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} v1/vemoranet.test\n", server.output())

    # A field name that is not an id gets a fresh id, never the all-zero one.
    server.post("/vapiv1/vemoranet.test", files={"dosya": ("x.png", payload, "image/png")})
    fresh = [p.name for p in (server.folder / "ffmpeg" / "files").iterdir() if p.name.endswith("x.png")]
    assert len(fresh) == 1 and not fresh[0].startswith("0" * 24)
    assert re.fullmatch(r"[0-9a-f]{24}x\.png", fresh[0])


def test_root_route_reads_the_session_test_value(server):
    fresh = server.get("/")
    assert fresh.status_code == 200 and fresh.text == "null"
    sid = server.get("/vemomongo").cookies["sid"]
    assert server.get("/", cookies={"sid": sid}).json() == {"Test": "Deneme"}


def test_update_information_file(start_server):
    server = start_server()
    route = "/VAPIV1/VEMORANET.VEMORA.SISTEM.WINDOWS.GUNCELLEME.BILGI"
    info = server.folder / "sistem" / "kok" / "flutter_guncelleme.json"
    info.write_text('{"surum": "2.0.1", "boyut": 1000000, "liste": [1, 2]}')
    assert server.get(route).json() == {"surum": "2.0.1", "boyut": 1000000, "liste": [1, 2]}
    info.write_text("[1, 2]")
    assert (server.get(route).status_code, server.get(route).text) == (500, "JSON çözme hatası")
    info.write_text("{broken")
    assert server.get(route).text == "JSON çözme hatası"
    info.unlink()
    missing = server.get(route)
    assert (missing.status_code, missing.text) == (500, "Dosya okuma hatası")
