"""Sign-up, log-in, log-out and the active user's information."""
import hashlib
import hmac
import json
import uuid

import bson
import pytest

SIGNUP = "/vapiv1/vemoranet.Vemora.sistem.uye.ol"
LOGIN = "/vapiv1/vemoranet.Vemora.sistem.giris.yap"
LOGOUT = "/vapiv1/vemoranet.Vemora.sistem.cikis.yap"
ME = "/vapiv1/vemoranet.Vemora.sistem.aktif-kullanici.bilgi"
OK = {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None}
NOTHING_SET = {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None}


def digest(text, key="test-key"):
    return hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()


def new_user(**extra):
    name = f"k{uuid.uuid4().hex[:10]}"
    user = {"kullaniciAdi": name, "parola": "Gizli-1", "parolaTekrar": "Gizli-1", "ePosta": f"{name}@ornek.com",
            "isim": "Ayşe", "soyIsim": "Yılmaz", "anlasma": True}
    user.update(extra)
    return user


def post(server, path, body, cookies=None, **kw):
    return server.post(path, data=json.dumps(body).encode(), cookies=cookies, **kw)


def titles(reply):
    return [(h["kod"], h["baslik"], h["mesaj"]) for h in reply.json()["durum"]["hatalar"] or []]


def test_sign_up_stores_the_document(server, ferretdb):
    user = new_user(yetkiler=["Süper Yönetici"], uygulamalar=["Kavro Tesis"], ozel={"x": 1}, aktifDurum="Pasif")
    reply = post(server, SIGNUP, user)
    assert reply.json() == {"durum": OK, "sonuc": True}
    stored = ferretdb.client().vemora.goUyeler.find_one({"kullaniciAdi": user["kullaniciAdi"]})
    assert stored["parola"] == digest("Gizli-1")
    assert len(stored["epostaOnayKodu"]) == 64 and int(stored["epostaOnayKodu"], 16) >= 0
    assert stored["aktifDurum"] == "Aktif"
    assert "parolaTekrar" not in stored and "yetkiler" not in stored and "profilResmi" not in stored
    assert stored["uygulamalar"] == ["Kavro Tesis"] and stored["ozel"] == {"x": 1}
    assert list(stored)[0] == "_id"


def test_sign_up_refusals_collect_every_record_and_store_nothing(server, ferretdb):
    db = ferretdb.client().vemora.goUyeler
    taken = new_user()
    post(server, SIGNUP, taken)
    deleted = new_user()
    post(server, SIGNUP, deleted)
    db.update_one({"kullaniciAdi": deleted["kullaniciAdi"]}, {"$set": {"silindi": True}})

    cases = [
        (new_user(anlasma=False), [(10010002, "anlasma", "anlasma Alanı Yanlış Tanımlanmış"),
                                   (10010001, "Anlaşma Onayı", "Lütfen Sözleşmeyi Onaylayın")]),
        (new_user(ePosta="a.b@ornek.com"), [(10010002, "E-Posta", "E-Posta Alanı Yanlış Tanımlanmış")]),
        (new_user(parolaTekrar="Gizli-2"), [(10010003, "Parola Hatalı", "Lütfen Parola ve Parola Tekrar alanına "
                                             "girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir.")]),
        (new_user(parolaTekrar=1), [(10010003, "Parola Hatalı", "Lütfen Parola ve Parola Tekrar alanına "
                                     "girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir.")]),
        (new_user(parola=[1], parolaTekrar=[1]), [(10010003, "Parola Hatalı", "Lütfen Parola ve Parola Tekrar "
                                                  "alanına girdiğiniz bilgileri kontrol ediniz. Aynı olması gerekir.")]),
        (new_user(kullaniciAdi=deleted["kullaniciAdi"]),
         [(10010005, f"{deleted['kullaniciAdi']} Hatalı", f"{deleted['kullaniciAdi']} Kodlu kullanici Sistemde Zaten Mevcut.")]),
        (new_user(kullaniciAdi=taken["kullaniciAdi"], ePosta=taken["ePosta"]),
         [(10010005, f"{taken['kullaniciAdi']} Hatalı", f"{taken['kullaniciAdi']} Kodlu kullanici Sistemde Zaten Mevcut."),
          (10010005, "E-Posta Daha Önce Kullanılmış", f"{taken['ePosta']} Adresi Daha Önce Bir Hesapla İlişkilendirilmiş.")]),
    ]
    before = db.count_documents({})
    for body, expected in cases:
        reply = post(server, SIGNUP, body)
        assert reply.status_code == 200
        durum = reply.json()["durum"]
        assert (durum["kodu"], durum["hata"], durum["mesaj"]) == (499, True, "Vemora Durum"), body
        assert titles(reply) == expected, body
        assert reply.json()["sonuc"] is None
    assert db.count_documents({}) == before


@pytest.mark.parametrize("change", [
    {"ePosta": None}, {"ePosta": 5}, {"kullaniciAdi": {"$regex": "^k"}}, {"isim": 7},
])
def test_sign_up_faults_are_plain_500_and_nothing_is_stored(server, ferretdb, change):
    body = new_user(**change)
    if change.get("ePosta", "") is None:
        del body["ePosta"]
    reply = post(server, SIGNUP, body)
    assert reply.status_code == 500
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert ferretdb.client().vemora.goUyeler.count_documents({"ePosta": body.get("ePosta", "-")}) == 0


def test_sign_up_with_a_picture_stores_it_for_the_new_user(server, ferretdb):
    user = new_user()
    file_id = bson.ObjectId()
    reply = server.post(SIGNUP, data={"req_body": json.dumps(user)},
                        files={str(file_id): ("ben.pdf", b"%PDF-1.4 profile", "application/pdf"),
                               str(bson.ObjectId()): ("iki.pdf", b"%PDF-1.4 second", "application/pdf")})
    assert reply.json()["sonuc"] is True
    db = ferretdb.client().vemora
    stored = db.goUyeler.find_one({"kullaniciAdi": user["kullaniciAdi"]})
    files = list(db["go_files.files"].find({"metadata.kid": stored["_id"]}))
    assert len(files) == 1 and files[0]["_id"] == file_id
    assert files[0]["metadata"] == {"yol": "./profilResimleri", "kid": stored["_id"]}
    assert "profilResmi" not in stored


def signed_up(server):
    user = new_user()
    assert post(server, SIGNUP, user).json()["sonuc"] is True
    return user


def test_log_in_sets_the_session_and_answers_the_projected_document(server, ferretdb):
    user = signed_up(server)
    server.session.cookies.clear()
    reply = post(server, LOGIN, {"kullaniciAdi": user["kullaniciAdi"], "parola": "Gizli-1"})
    body = reply.json()
    assert body["durum"] == OK
    result = body["sonuc"]
    for hidden in ("parola", "epostaOnayKodu", "anlasma", "aktifDurum"):
        assert hidden not in result
    stored = ferretdb.client().vemora.goUyeler.find_one({"kullaniciAdi": user["kullaniciAdi"]})
    assert result["_id"] == str(stored["_id"]) and result["isim"] == "Ayşe"
    sid = reply.cookies["sid"]
    session = ferretdb.client().vemora.go_sessions.find_one({"key": sid})
    assert bson.decode(session["value"])["aktifKullaniciID"] == str(stored["_id"])
    me = post(server, ME, {}, cookies={"sid": sid}).json()
    assert me["sonuc"]["kullaniciAdi"] == user["kullaniciAdi"]

    out = post(server, LOGOUT, {}, cookies={"sid": sid}).json()
    assert out == {"durum": OK, "sonuc": True}
    session = ferretdb.client().vemora.go_sessions.find_one({"key": sid})
    assert bson.decode(session["value"])["aktifKullaniciID"] is None
    assert post(server, ME, {}, cookies={"sid": sid}).json() == {"durum": NOTHING_SET, "sonuc": None}


def test_log_in_refusals(server, ferretdb):
    user = signed_up(server)
    name = user["kullaniciAdi"]
    wrong = post(server, LOGIN, {"kullaniciAdi": name, "parola": "yanlis"})
    assert wrong.json()["durum"]["kodu"] == 499
    assert titles(wrong) == [(10010002, "Hatalı Parola", "Girdiğiniz Bilgileri Kontrol Ediniz")]
    assert "sid" not in wrong.cookies

    empty = post(server, LOGIN, {"kullaniciAdi": "", "parola": ""})
    assert [t[1] for t in titles(empty)] == ["kullaniciAdi", "parola", "Kullanıcı Bulunamadı"]
    missing = post(server, LOGIN, {"parola": "x"})
    assert titles(missing) == [(10010002, "kullaniciAdi", "kullaniciAdi Alanı Boş Tanımlanmış")]
    assert missing.json()["durum"]["kodu"] == 499

    ferretdb.client().vemora.goUyeler.update_one({"kullaniciAdi": name}, {"$set": {"silindi": True}})
    gone = post(server, LOGIN, {"kullaniciAdi": name, "parola": "Gizli-1"})
    assert titles(gone) == [(10010002, "Kullanıcı Bulunamadı", f"{name} Kullanıcısı Bulunamadı")]

    # An operator in place of a name never reaches the database.
    assert post(server, LOGIN, {"kullaniciAdi": {"$regex": "^k"}, "parola": "Gizli-1"}).status_code == 500


def test_an_empty_password_never_logs_in(server, ferretdb):
    name = f"bos{uuid.uuid4().hex[:8]}"
    ferretdb.client().vemora.goUyeler.insert_one({"kullaniciAdi": name, "parola": digest("")})
    reply = post(server, LOGIN, {"kullaniciAdi": name, "parola": ""})
    assert reply.json()["durum"]["kodu"] == 499
    assert "sid" not in reply.cookies


def test_active_user_information_for_a_deleted_user_is_still_returned(server, ferretdb):
    user = signed_up(server)
    sid = post(server, LOGIN, {"kullaniciAdi": user["kullaniciAdi"], "parola": "Gizli-1"}).cookies["sid"]
    ferretdb.client().vemora.goUyeler.update_one({"kullaniciAdi": user["kullaniciAdi"]}, {"$set": {"silindi": True}})
    assert post(server, ME, {}, cookies={"sid": sid}).json()["sonuc"]["kullaniciAdi"] == user["kullaniciAdi"]
    # ... but a deleted user holds no rights: the data API refuses it.
    refused = post(server, "/vapiv1/vemoranet.Vemora.sistem.DB.x.aggregate", {"aggregate": []}, cookies={"sid": sid})
    assert refused.json()["durum"]["mesaj"] == "Yetersiz Yetki"
