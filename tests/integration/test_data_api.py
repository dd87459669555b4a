"""The data API: aggregate, ekle, sil, guncelle, with their access rule and attached files."""
import json
import time
import uuid

import bson
import pytest

from conftest import log_in

API = "/vapiv1/vemoranet.Vemora.sistem.DB.{}.{}"
REFUSED = {"kodu": 502, "tamamlandi": True, "mesaj": "Yetersiz Yetki", "hata": True, "hatalar": None}


@pytest.fixture(scope="module")
def user(ferretdb):
    cookies, user_id = log_in(ferretdb)
    return cookies, user_id


@pytest.fixture(scope="module")
def admin(ferretdb):
    return log_in(ferretdb, permissions=["Süper Yönetici"])


def collection_name():
    return f"c{uuid.uuid4().hex[:12]}"


def call(server, cookies, coll, command, body=None, **kw):
    data = json.dumps(body).encode() if body is not None and "files" not in kw else kw.pop("data", None)
    return server.post(API.format(coll, command), data=data, cookies=cookies, **kw).json()


def test_everything_is_refused_without_a_user_and_nothing_is_written(server, ferretdb):
    coll = collection_name()
    for command, body in [("aggregate", {"aggregate": []}), ("ekle", {"a": 1}), ("sil", {}),
                          ("guncelle", {"filter": {}, "veri": {"a": 1}})]:
        reply = call(server, None, coll, command, body)
        assert reply == {"durum": REFUSED, "sonuc": None}, command
    assert coll not in ferretdb.client().vemora.list_collection_names()


@pytest.mark.parametrize("coll, who, allowed", [
    ("go_sessions", "admin", False), ("go_files.files", "admin", False), ("go_files.chunks", "user", False),
    ("system.views", "admin", False), ("goUyeler", "user", False), ("goSoketler", "user", False),
    ("goCihazlar", "user", False), ("goUyeler", "admin", True), ("hareketler", "user", True),
])
def test_closed_collections(server, user, admin, coll, who, allowed):
    cookies = (user if who == "user" else admin)[0]
    reply = call(server, cookies, coll, "aggregate", {"aggregate": [{"$limit": 1}]})
    assert (reply["durum"] != REFUSED) == allowed


@pytest.mark.parametrize("command, body", [
    ("aggregate", {"aggregate": [{"$match": {}}, {"$out": "copy"}]}),
    ("aggregate", {"aggregate": [{"$merge": {"into": "x"}}]}),
    ("aggregate", {"aggregate": [{"$lookup": {"from": "goUyeler", "as": "u", "pipeline": []}}]}),
    ("aggregate", {"aggregate": [{"$facet": {"a": [{"$unionWith": {"coll": "go_sessions"}}]}}]}),
    ("aggregate", {"aggregate": [{"$unionWith": "goCihazlar"}]}),
    ("aggregate", {"aggregate": [{"$group": {"_id": 1, "x": {"$accumulator": {}}}}]}),
    ("sil", {"$where": "true"}),
    ("sil", [{"a": 1}, {"$expr": {"$function": {"body": "x", "args": [], "lang": "js"}}}]),
    ("guncelle", {"filter": {"$where": "1"}, "veri": {"a": 1}}),
])
def test_writing_stages_foreign_reads_and_server_code_are_refused(server, user, command, body):
    assert call(server, user[0], collection_name(), command, body)["durum"] == REFUSED


def test_ekle_inserts_and_overwrites_by_id(server, user, ferretdb):
    coll = collection_name()
    db = ferretdb.client().vemora[coll]
    first = call(server, user[0], coll, "ekle", {"ad": "bir", "sayi": 1})
    assert first["durum"] == {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None}
    [result] = first["sonuc"]
    assert (result["MatchedCount"], result["ModifiedCount"], result["UpsertedCount"]) == (0, 0, 1)
    new_id = result["UpsertedID"]
    assert db.find_one({"_id": bson.ObjectId(new_id)})["ad"] == "bir"

    again = call(server, user[0], coll, "ekle", {"_id": new_id, "ad": "iki"})
    assert again["sonuc"] == [{"MatchedCount": 1, "ModifiedCount": 1, "UpsertedCount": 0, "UpsertedID": None}]
    stored = db.find_one({"_id": bson.ObjectId(new_id)})
    assert stored["ad"] == "iki" and stored["sayi"] == 1

    # An array body is written as it came: a 24-hex "_id" stays text.
    text_id = str(bson.ObjectId())
    array = call(server, user[0], coll, "ekle", [{"_id": text_id, "ad": "metin"}])
    assert array["sonuc"][0]["UpsertedCount"] == 1
    assert db.find_one({"ad": "metin"})["_id"] == text_id

    broken = server.post(API.format(coll, "ekle"), data=json.dumps([{"x": 1}, 5, {"y": 2}]), cookies=user[0])
    assert broken.status_code == 500
    assert broken.json()["sonuc"] == "liste içindeki 1. eleman map değil: number"
    assert db.find_one({"x": 1}) is not None and db.find_one({"y": 2}) is None
    assert "liste içindeki 1. eleman map değil: number\n" in server.output()
    assert call(server, user[0], coll, "ekle", "text")["sonuc"] is None


def test_aggregate_converts_ids_keeps_order_and_reports_failures(server, user, ferretdb):
    coll = collection_name()
    db = ferretdb.client().vemora[coll]
    ids = db.insert_many([{"n": i, "g": i % 2} for i in range(5)]).inserted_ids
    match = call(server, user[0], coll, "aggregate", {"aggregate": [{"$match": {"_id": str(ids[2])}}]})
    assert [d["n"] for d in match["sonuc"]] == [2]
    assert match["sonuc"][0]["_id"] == str(ids[2])
    # A compound sort keeps the priority written by the client.
    ordered = call(server, user[0], coll, "aggregate", {"aggregate": [{"$sort": {"g": 1, "n": -1}}]})
    assert [d["n"] for d in ordered["sonuc"]] == [4, 2, 0, 3, 1]
    assert call(server, user[0], coll, "aggregate", {"aggregate": [{"$match": {"n": 99}}]})["sonuc"] is None

    missing = server.post(API.format(coll, "aggregate"), data=b'{"x": 1}', cookies=user[0])
    assert missing.status_code == 400
    assert missing.json()["durum"] == {"kodu": 400, "tamamlandi": False, "mesaj": "Bad Request", "hata": False,
                                       "hatalar": None}
    bad_stage = server.post(API.format(coll, "aggregate"), data=b'{"aggregate": [{"$match": {}}, 3]}',
                            cookies=user[0])
    assert bad_stage.status_code == 400
    assert "Pipeline dönüşüm hatası: 1. aşama bir nesne değil: number" in server.output()
    refused = server.post(API.format(coll, "aggregate"), data=b'{"aggregate": [{"$nonsense": 1}]}', cookies=user[0])
    assert refused.status_code == 500 and refused.json()["durum"]["mesaj"] == "Internal Server Error"
    # Collection names with dots reach the route as one parameter.
    dotted = f"{coll}.alt.isim"
    call(server, user[0], dotted, "ekle", {"a": 1})
    assert ferretdb.client().vemora[dotted].count_documents({}) == 1


def test_sil_object_array_and_other_bodies(server, user, ferretdb):
    coll = collection_name()
    db = ferretdb.client().vemora[coll]
    db.insert_many([{"k": i} for i in range(6)])
    reply = call(server, user[0], coll, "sil", [{"k": 0}, "text", {"k": {"$in": [1, 2]}}])
    assert reply["sonuc"] == {"DeletedCount": 3}
    everything = call(server, user[0], coll, "sil", {})
    assert everything["sonuc"] == {"DeletedCount": 3}
    assert db.count_documents({}) == 0
    wrong = server.post(API.format(coll, "sil"), data=b'"x"', cookies=user[0])
    assert wrong.status_code == 400


def test_guncelle_defaults_multi_and_required_members(server, user, ferretdb):
    coll = collection_name()
    db = ferretdb.client().vemora[coll]
    db.insert_many([{"grup": "a", "v": 0}, {"grup": "a", "v": 0}])
    all_of_them = call(server, user[0], coll, "guncelle", {"filter": {"grup": "a"}, "veri": {"v": 1}})
    assert all_of_them["sonuc"]["MatchedCount"] == 2
    one = call(server, user[0], coll, "guncelle", {"filter": {"grup": "a"}, "set": {"v": 2}, "multi": False})
    assert one["sonuc"]["ModifiedCount"] == 1
    inserted = call(server, user[0], coll, "guncelle", {"filter": {"grup": "b"}, "data": {"v": 3}})
    assert inserted["sonuc"]["UpsertedCount"] == 1 and inserted["sonuc"]["UpsertedID"]
    nothing = call(server, user[0], coll, "guncelle", {"filter": {"grup": "c"}, "veri": {"v": 3}, "upsert": False})
    assert nothing["sonuc"] == {"MatchedCount": 0, "ModifiedCount": 0, "UpsertedCount": 0, "UpsertedID": None}

    for body, text in [({"veri": {}}, "filter alanı zorunludur"), ({"filter": None, "veri": {}}, "filter tipi hatalı"),
                       ({"filter": {}}, "güncellenecek veri (veri / set / data) eksik"),
                       ({"filter": {}, "veri": None, "set": {"v": 1}}, "güncellenecek veri tipi hatalı")]:
        reply = server.post(API.format(coll, "guncelle"), data=json.dumps(body), cookies=user[0])
        assert reply.status_code == 400, body
    # The handler's own error object is visible where the envelope does not apply (upper-case prefix).
    raw = server.post(API.format(coll, "guncelle").replace("/vapiv1", "/VAPIV1"), data=b'{"veri": {}}',
                      cookies=user[0])
    assert raw.status_code == 400 and raw.json() == {"hata": "filter alanı zorunludur"}


def test_attached_file_is_stored_with_its_tag_and_staging_is_cleaned(server, user, ferretdb):
    coll = collection_name()
    file_id = bson.ObjectId()
    payload = bytes((i * 31) % 256 for i in range(600_000))
    payload = b"%PDF-1.4\n" + payload[9:]  # a type the encoder does not take
    reply = server.post(API.format(coll, "ekle"), data={"req_body": json.dumps({"ad": "belge"})},
                        files={str(file_id): ("rapor-processed-son.pdf", payload, "application/pdf")}, cookies=user[0])
    assert reply.json()["durum"]["tamamlandi"] is True
    db = ferretdb.client().vemora
    stored = db["go_files.files"].find_one({"_id": file_id})
    assert stored["length"] == 600_000 and stored["chunkSize"] == 261_120
    assert stored["filename"] == f"{file_id}rapor-son.pdf"
    assert stored["metadata"] == {"yol": f"./hareketler/{coll}", "kid": user[1]}
    chunks = list(db["go_files.chunks"].find({"files_id": file_id}).sort("n", 1))
    assert [len(c["data"]) for c in chunks] == [261_120, 261_120, 77_760]
    assert b"".join(c["data"] for c in chunks) == payload
    assert not any(p.name.startswith(str(file_id)) for p in (server.folder / "ffmpeg" / "files").iterdir())

    # A second upload under the same id fails and leaves the first intact.
    server.post(API.format(coll, "ekle"), data={"req_body": "{}"},
                files={str(file_id): ("other.pdf", b"%PDF-1.4 other", "application/pdf")}, cookies=user[0])
    assert db["go_files.files"].count_documents({"_id": file_id}) == 1
    assert db["go_files.files"].find_one({"_id": file_id})["length"] == 600_000
    assert db["go_files.chunks"].count_documents({"files_id": file_id}) == 3


def test_png_goes_through_the_encoder_and_pdf_does_not(server):
    from PIL import Image
    import io
    buf = io.BytesIO()
    Image.new("RGB", (64, 32), (200, 30, 30)).save(buf, format="PNG")
    png_id, pdf_id = str(bson.ObjectId()), str(bson.ObjectId())
    server.post("/vapiv1/vemoranet.test", files={png_id: ("kare.png", buf.getvalue(), "image/png")})
    server.post("/vapiv1/vemoranet.test", files={pdf_id: ("belge.pdf", b"%PDF-1.4 x" * 100, "application/pdf")})
    staged = server.folder / "ffmpeg" / "files"
    output = staged / f"{png_id}kare.png.png"
    deadline = time.time() + 10
    while time.time() < deadline and not output.exists():
        time.sleep(0.1)
    assert output.read_bytes()[:3] == b"\xff\xd8\xff"  # JPEG data whatever the name says
    assert (staged / f"{pdf_id}belge.pdf").exists()
    assert not (staged / f"{pdf_id}belge.pdf.pdf").exists()
    assert "image/png" in server.output() and "application/pdf" in server.output()
