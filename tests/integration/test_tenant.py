"""The tenant application: visit counter, the administration page and user administration."""
import json
import uuid

import bson
import pytest

from conftest import log_in
from test_accounts import LOGIN, SIGNUP, digest, new_user, post, titles
from test_realtime import ZERO, announcement, events, start_client

ADMIN = "/kavro/admin/kullanicilar"
REFUSED = {"kodu": 502, "tamamlandi": True, "mesaj": "Yetersiz Yetki", "hata": True, "hatalar": None}


@pytest.fixture(scope="module")
def admin(ferretdb):
    return log_in(ferretdb, permissions=["Süper Yönetici"], uygulamalar=["Kavro Tesis"])


def test_visit_counter_per_session(server):
    first = server.get("/kavro/api/giris_yap")
    assert first.text == "1"
    sid = first.cookies["sid"]
    assert [server.get("/kavro/api/giris_yap", cookies={"sid": sid}).text for _ in range(2)] == ["2", "3"]
    server.session.cookies.clear()
    assert server.get("/kavro/api/giris_yap").text == "1"


def test_admin_page_answers_own_permissions_and_pushes_totals(server, ferretdb):
    assert server.get(f"{ADMIN}/").json() == []
    cookies, user_id = log_in(ferretdb)
    socket = start_client(server, cookie=f"sid={cookies['sid']}", holdMs=2500,
                          announce=announcement(bson.ObjectId(), user_id, "tablet"))
    import time
    time.sleep(1.2)
    assert server.get(f"{ADMIN}/", cookies=cookies).json() == []
    got = events(socket)
    totals = [e["args"] for e in got if e["event"] == "totals"]
    assert len(totals) == 2 and totals[-1] == [[{**ZERO, "tablet": 1}]]
    with_rights, _ = log_in(ferretdb, permissions=["a", 3, "b"])
    assert server.get(f"{ADMIN}/", cookies=with_rights).json() == ["a", "b"]
    none_text, _ = log_in(ferretdb, permissions=[])
    assert server.get(f"{ADMIN}/", cookies=none_text).json() is None


@pytest.mark.parametrize("route", ["toplamlar", "liste", "ekle", "guncelle", "sil", "sil-geri-al"])
def test_administration_refuses_anonymous_and_unprivileged_callers(server, ferretdb, route):
    before = ferretdb.client().vemora.goUyeler.count_documents({})
    assert server.post(f"{ADMIN}/{route}", data=json.dumps(new_user())).json() == {"durum": REFUSED, "sonuc": None}
    cookies, _ = log_in(ferretdb, permissions=["Süper yönetici"])
    assert server.post(f"{ADMIN}/{route}", data=json.dumps(new_user()), cookies=cookies).json()["durum"] == REFUSED
    assert ferretdb.client().vemora.goUyeler.count_documents({}) == before + 1  # only the fixture's own user


def test_totals_and_list(server, ferretdb, admin):
    db = ferretdb.client().vemora
    base = server.post(f"{ADMIN}/toplamlar", cookies=admin[0]).json()["sonuc"]
    db.goUyeler.insert_many([
        {"kullaniciAdi": "t1", "uygulamalar": ["Kavro Tesis", "Diger"], "aktifDurum": "Aktif"},
        {"kullaniciAdi": "t2", "uygulamalar": ["Diger"], "aktifDurum": "Pasif"},
        {"kullaniciAdi": "t3", "uygulamalar": ["Kavro Tesis"], "yetkiler": ["Süper Yönetici"], "silindi": True},
    ])
    someone = bson.ObjectId()
    db.goSoketler.insert_many([{"soket": "a", "kullanici": someone}, {"soket": "b", "kullanici": someone},
                               {"soket": "c", "kullanici": None}])
    try:
        reply = server.post(f"{ADMIN}/toplamlar", cookies=admin[0]).json()
        assert reply["durum"]["kodu"] == 200
        now = reply["sonuc"]
        assert list(now) == ["kullanici", "aktif_kullanici", "deaktif_kullanici", "sistem_kullanici", "soket_sayisi"]
        assert now["kullanici"] == base["kullanici"] + 2
        assert now["deaktif_kullanici"] == base["deaktif_kullanici"] + 2  # "Pasif" and no "aktifDurum"
        assert now["sistem_kullanici"] == base["sistem_kullanici"] + 1
        assert now["aktif_kullanici"] == base["aktif_kullanici"] + 1
        assert now["soket_sayisi"] == base["soket_sayisi"] + 3
    finally:
        db.goSoketler.delete_many({"soket": {"$in": ["a", "b", "c"]}})
    listed = server.post(f"{ADMIN}/liste", cookies=admin[0]).json()["sonuc"]
    names = {u.get("kullaniciAdi") for u in listed}
    assert {"t1", "t2", "t3"} <= names
    for u in listed:
        assert not {"parola", "epostaOnayKodu", "anlasma", "aktifDurum"} & set(u)
    assert next(u for u in listed if u.get("kullaniciAdi") == "t3")["silindi"] is True


def test_add_user_rules_and_stored_document(server, ferretdb, admin):
    db = ferretdb.client().vemora.goUyeler
    taken = new_user()
    post(server, SIGNUP, taken)
    refusal = post(server, f"{ADMIN}/ekle", new_user(kullaniciAdi=taken["kullaniciAdi"], ePosta=taken["ePosta"],
                                                     anlasma=False, parolaTekrar="x"), cookies=admin[0])
    assert refusal.json()["durum"]["kodu"] == 499
    assert [t[1] for t in titles(refusal)] == ["anlasma", "Anlaşma Onayı", "Parola Hatalı",
                                              f"{taken['kullaniciAdi']} Hatalı", "E-Posta Daha Önce Kullanılmış"]
    # The e-mail format is not checked when "ePosta" is missing or empty; a non-text is a fault.
    missing = new_user()
    del missing["ePosta"]
    user = {**missing, "yetkiler": ["Süper Yönetici"], "uygulamalar": ["Kavro Tesis"]}
    file_id = bson.ObjectId()
    ok = server.post(f"{ADMIN}/guncelle", data={"req_body": json.dumps(user)},
                     files={str(file_id): ("p.pdf", b"%PDF-1.4 pic", "application/pdf")}, cookies=admin[0])
    assert ok.json() == {"durum": {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None},
                         "sonuc": True}
    stored = db.find_one({"kullaniciAdi": user["kullaniciAdi"]})
    assert stored["yetkiler"] == ["Süper Yönetici"] and stored["parola"] == digest("Gizli-1")
    assert "parolaTekrar" not in stored and stored["aktifDurum"] == "Aktif"
    meta = ferretdb.client().vemora["go_files.files"].find_one({"_id": file_id})["metadata"]
    assert meta == {"yol": "./profilResimleri", "kid": stored["_id"]}
    empty = post(server, f"{ADMIN}/ekle", new_user(ePosta=""), cookies=admin[0])
    assert [t[1] for t in titles(empty)] == ["ePosta"]  # the empty field, but no format record
    assert post(server, f"{ADMIN}/ekle", new_user(ePosta=5), cookies=admin[0]).status_code == 500
    assert post(server, f"{ADMIN}/ekle", new_user(kullaniciAdi={"$ne": None}), cookies=admin[0]).status_code == 500


def test_delete_and_restore(server, ferretdb, admin):
    db = ferretdb.client().vemora.goUyeler
    user = new_user()
    post(server, SIGNUP, user)
    stored = db.find_one({"kullaniciAdi": user["kullaniciAdi"]})
    kid = str(stored["_id"])

    def call(route, body):
        return post(server, f"{ADMIN}/{route}", body, cookies=admin[0]).json()["durum"]

    not_found = {"kodu": 404, "tamamlandi": True, "mesaj": "Kullanıcı Bulunamadı", "hata": True, "hatalar": None}
    for body in ({}, {"kid": None}, {"kid": ""}, {"kid": 5}, {"kid": {"$exists": True}}, {"kid": str(bson.ObjectId())}):
        assert call("sil", body) == not_found, body
    assert call("sil", {"kid": str(admin[1])})["mesaj"] == "Kendinizi Silemezsiniz"
    assert call("sil-geri-al", {"kid": str(admin[1]).upper()})["mesaj"] == "Kendinizi Silemezsiniz"

    assert call("sil", {"kid": kid}) == {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None}
    after = db.find_one({"_id": stored["_id"]})
    assert after["silindi"] is True
    assert {k: v for k, v in after.items() if k != "silindi"} == {k: v for k, v in stored.items()}
    login = post(server, LOGIN, {"kullaniciAdi": user["kullaniciAdi"], "parola": "Gizli-1"})
    assert titles(login)[0][1] == "Kullanıcı Bulunamadı"

    assert call("sil-geri-al", {"kid": kid})["kodu"] == 200
    assert db.find_one({"_id": stored["_id"]})["silindi"] is False
    assert post(server, LOGIN, {"kullaniciAdi": user["kullaniciAdi"], "parola": "Gizli-1"}).json()["durum"]["kodu"] == 200
