"""Stored pictures with transformations, and profile pictures."""
import io
import json
import uuid

import bson
import gridfs
import pytest
from PIL import Image

from conftest import log_in

ROUTE = "/vapiv1/vemoranet.Vemora.sistem.dosyalar.{}.resim"


def encoded(fmt, size=(1000, 500), mode="RGB", colour=(200, 40, 40)):
    buf = io.BytesIO()
    Image.new(mode, size, colour).save(buf, format=fmt)
    return buf.getvalue()


def store(ferretdb, data, file_id=None, metadata=None):
    file_id = file_id or bson.ObjectId()
    bucket = gridfs.GridFSBucket(ferretdb.client().vemora, bucket_name="go_files")
    bucket.upload_from_stream_with_id(file_id, "x", data, metadata=metadata or {})
    return str(file_id)


@pytest.fixture(scope="module")
def wide_png(ferretdb):
    return store(ferretdb, encoded("PNG"))


def picture(server, file_id, query=""):
    reply = server.get(ROUTE.format(file_id) + query)
    assert reply.status_code == 200, reply.text
    return reply, Image.open(io.BytesIO(reply.content))


@pytest.mark.parametrize("boyut, size", [
    ("300x200", (300, 200)), ("300x?", (300, 150)), ("?x100", (200, 100)), ("-1x100", (200, 100)),
    ("300x-1", (300, 150)), ("250", (250, 250)), ("?100", (200, 100)), ("5000x5000", (2048, 2048)),
    ("?x4000", (2048, 2048)), ("300x", (1000, 500)), ("x300", (1000, 500)), ("0x300", (1000, 500)),
    ("1x2x3", (1000, 500)), ("300X200", (1000, 500)), ("", (1000, 500)),
])
def test_size_table(server, wide_png, boyut, size):
    reply, img = picture(server, wide_png, f"?boyut={boyut}")
    assert reply.headers["Content-Type"] == "image/png"
    assert img.size == size


def test_transformations(server, ferretdb, wide_png):
    assert picture(server, wide_png, "?thumbnail=true")[1].size == (150, 150)
    for off in ("thumbnail=True", "thumbnail=1", "flip=Horizontal", "crop=10,10,0,50", "crop=10,10,50", "q=1"):
        assert picture(server, wide_png, "?" + off)[1].size == (1000, 500)
    tall = store(ferretdb, encoded("PNG", size=(400, 100)))
    assert picture(server, tall, "?rotate=90")[1].size == (100, 400)
    assert picture(server, tall, "?rotate=-90")[1].size == (100, 400)
    assert picture(server, tall, "?rotate=45.5")[1].size == (400, 100)
    assert picture(server, wide_png, "?boyut=100x100&crop=10,10,50,50")[1].size == (50, 50)
    assert picture(server, wide_png, "?crop=990,490,50,50")[1].size == (10, 10)
    grey = picture(server, wide_png, "?grayscale=true")[1].convert("RGBA").getpixel((5, 5))
    assert grey[:3] == (round(0.299 * 200 + 0.587 * 40 + 0.114 * 40),) * 3
    negative = picture(server, wide_png, "?negative=true")[1].convert("RGB").getpixel((5, 5))
    assert negative == (55, 215, 215)
    flat = picture(server, wide_png, "?contrast=-100")[1].convert("RGB").getpixel((5, 5))
    assert all(abs(c - 128) <= 1 for c in flat)
    bright = picture(server, wide_png, "?brightness=10")[1].convert("RGB").getpixel((5, 5))
    assert bright == (226, 66, 66)
    assert picture(server, wide_png, "?hue=50")[0].content == picture(server, wide_png, "?saturation=50")[0].content
    desaturated = picture(server, wide_png, "?saturation=-100")[1].convert("RGB").getpixel((5, 5))
    assert desaturated[0] == desaturated[1] == desaturated[2]


def test_formats_and_jpeg_output(server, ferretdb):
    for fmt in ("JPEG", "GIF", "BMP", "TIFF"):
        reply, img = picture(server, store(ferretdb, encoded(fmt, size=(64, 32))))
        assert reply.headers["Content-Type"] == "image/jpeg", fmt
        assert img.format == "JPEG" and img.size == (64, 32)
    # Rotating a JPEG by 45 degrees uncovers corners that come out black.
    reply, img = picture(server, store(ferretdb, encoded("JPEG", size=(100, 100), colour=(250, 250, 250))),
                         "?rotate=45&quality=95")
    assert img.size[0] > 100 and max(img.convert("RGB").getpixel((1, 1))) < 30
    for q in ("0", "101", "abc"):
        assert picture(server, store(ferretdb, encoded("JPEG", size=(8, 8))), f"?quality={q}")[1].format == "JPEG"


def test_default_picture_cases(server, ferretdb):
    default = (server.folder / "statik" / "users.png").read_bytes()
    webp = io.BytesIO()
    Image.new("RGB", (10, 10)).save(webp, format="WEBP")
    for file_id in ["507f1f77bcf86cd79943901", str(bson.ObjectId()), store(ferretdb, b"ID3 not a picture"),
                    store(ferretdb, webp.getvalue()), store(ferretdb, b"\x89PNG\r\n\x1a\n broken")]:
        reply = server.get(ROUTE.format(file_id) + "?boyut=10x10&thumbnail=true")
        assert reply.status_code == 200 and reply.content == default, file_id
        assert reply.headers["Content-Type"] == "image/png"
    wide = store(ferretdb, encoded("PNG", size=(40, 20)))
    assert server.get(ROUTE.format(wide) + "?crop=100,100,5,5").content == default


PROFILE = "/vapiv1/vemoranet.Vemora.sistem.kullanici.{}.profilResmi"


def test_profile_pictures(server, ferretdb):
    default = (server.folder / "statik" / "users.png").read_bytes()
    cookies, user_id = log_in(ferretdb)
    users = ferretdb.client().vemora.goUyeler
    files = ferretdb.client().vemora["go_files.files"]

    shown = server.get(PROFILE.format(user_id), allow_redirects=False)
    assert shown.status_code == 200 and shown.content == default

    # Replace: only the owner, only with a file.
    first = bson.ObjectId()
    png = encoded("PNG", size=(20, 20))
    change = PROFILE.format(user_id) + ".degistir"
    refused = server.post(change, files={str(first): ("a.png", png, "image/png")})
    assert refused.json()["durum"]["mesaj"] == "Yetersiz Yetki" and refused.json()["durum"]["kodu"] == 502
    other_cookies, _ = log_in(ferretdb)
    assert server.post(change, files={str(first): ("a.png", png, "image/png")},
                       cookies=other_cookies).json()["durum"]["kodu"] == 502
    assert server.post(change, cookies=cookies).json()["durum"]["kodu"] == 200
    assert "profilResmi" not in users.find_one({"_id": user_id})

    assert server.post(change, files={str(first): ("a.png", png, "image/png")}, cookies=cookies).status_code == 200
    assert users.find_one({"_id": user_id})["profilResmi"] == first
    assert files.find_one({"_id": first})["metadata"] == {"yol": "./profilResimleri", "kid": user_id}

    redirect = server.get(PROFILE.format(user_id) + "?boyut=100x100&thumbnail=true&a+b=c d&solo",
                          allow_redirects=False)
    assert redirect.status_code == 302
    assert redirect.headers["Location"] == (f"/vapiv1/vemoranet.Vemora.sistem.dosyalar.{first}.resim?"
                                            "boyut=100x100&thumbnail=true&a+b=c+d&solo")
    bare = server.get(PROFILE.format(str(user_id).upper()), allow_redirects=False)
    assert bare.headers["Location"].endswith(f"{first}.resim?")
    followed = server.get(PROFILE.format(user_id) + "?boyut=10x10")
    assert Image.open(io.BytesIO(followed.content)).size == (10, 10)
    mine = server.get("/vapiv1/vemoranet.Vemora.sistem.aktif-kullanici.profilResmi", cookies=cookies,
                      allow_redirects=False)
    assert mine.status_code == 302
    assert server.get("/vapiv1/vemoranet.Vemora.sistem.aktif-kullanici.profilResmi").content == default

    # A second replacement stores the new file first and then removes the old one.
    second = bson.ObjectId()
    server.post(change, files={str(second): ("b.png", png, "image/png")}, cookies=cookies)
    assert users.find_one({"_id": user_id})["profilResmi"] == second
    assert files.find_one({"_id": first}) is None

    # A picture that belongs to somebody else is never deleted through one's own profile.
    foreign = bson.ObjectId(store(ferretdb, png, metadata={"yol": "./profilResimleri", "kid": bson.ObjectId()}))
    users.update_one({"_id": user_id}, {"$set": {"profilResmi": str(foreign)}})
    server.post(PROFILE.format(user_id) + ".sil", cookies=cookies)
    assert files.find_one({"_id": foreign}) is not None
    assert users.find_one({"_id": user_id})["profilResmi"] is None
    assert server.get(PROFILE.format(user_id)).content == default

    # Removal of one's own picture deletes it; a removal by anybody else changes nothing.
    users.update_one({"_id": user_id}, {"$set": {"profilResmi": second}})
    assert server.post(PROFILE.format(user_id) + ".sil", cookies=other_cookies).json()["durum"]["kodu"] == 502
    assert files.find_one({"_id": second}) is not None
    server.post(PROFILE.format(user_id) + ".sil", cookies=cookies)
    assert files.find_one({"_id": second}) is None

    # A "profilResmi" that is no id at all gives the default picture, never a fault.
    users.update_one({"_id": user_id}, {"$set": {"profilResmi": 42}})
    assert server.get(PROFILE.format(user_id)).content == default
    assert server.post(PROFILE.format(user_id) + ".sil", cookies=cookies).status_code == 200
