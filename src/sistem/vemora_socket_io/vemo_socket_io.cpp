/*
 * Runs the socket.io server and keeps MongoDB presence records for connected devices. Ayarla runs
 * once per process. In the master it first clears the records left by an earlier run and builds
 * lookup indexes. It then creates the server, stores it in socket_ortak::VemoSocketIo and mounts
 * its handler on the socket path. ClientBaglandi gives each connection two handlers: an
 * announcement writes the device record and a socket record, and a disconnect deletes the socket's
 * records. Both handlers then send the affected user's totals, if there is a user.
 */
#include "sistem/vemora_socket_io/vemo_socket_io.hpp"

#include <chrono>

#include "platform/log/log.hpp"
#include "platform/settings/env_file.hpp"
#include "platform/web/prefork.hpp"
#include "sistem/socket_ortak/socket_ortak.hpp"
#include "sistem/vemora_ctx/vemora_kullanici/cihazlar.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"

namespace vemora_socket_io {
namespace {

// Wall-clock time as milliseconds since the Unix epoch, the form stored in the "tarih" fields.
value::DateTime simdi() {
  return value::DateTime{std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()};
}

// Every collection used here lives in the one database kVeritabani of the shared client.
mongo::Collection koleksiyon(const std::string& ad) {
  return vemora_mongo::Client->collection(vemora_mongo::kVeritabani, ad);
}

// A socket that resolves to no user sends no totals.
void toplamlariYolla(const std::optional<vemora_kullanici::VemoraKullanici>& kullanici) {
  if (kullanici) vemora_kullanici::ToplamlariYolla(*kullanici);
}

// The user signed in on the session named by the handshake's "sid" cookie, read now.
std::optional<value::ObjectId> oturumKullanicisi(const socketio::Socket& socket) {
  auto sid = socket.handshake_cookie("sid");
  // Without a sid cookie or a session store, the socket is treated as having no signed-in user.
  if (!sid || !vemora_mongo::MongoStore) return std::nullopt;
  auto loaded = vemora_mongo::MongoStore->load(*sid);
  if (loaded.failed) logging::app("Oturum okunamadı (soket {}): {}", socket.id(), loaded.error);
  // A failed load is logged and then handled the same way as a session with no values.
  if (loaded.failed || !loaded.values) return std::nullopt;
  const value::Value* id = loaded.values->find("aktifKullaniciID");
  const auto* text = id ? id->get_if<std::string>() : nullptr;
  // A missing or non-string aktifKullaniciID, or text that is not a valid ObjectId, gives no user.
  return text ? value::ObjectId::from_hex(*text) : std::nullopt;
}

}  // namespace

void baglantilariSil() {
  mongo::UpdateResult sonuc;
  mongo::Error error;
  // Resets veri.soketler to an empty list on every hareketler document with this vt, because the
  // listed sockets died with the last run.
  koleksiyon("hareketler")
      .update_many(mongo::to_document(value::Map{{"vt", "Vemora.sistem.io.cihazlar.cihaz"}}),
                   mongo::to_document(value::Map{{"$set", value::Map{{"veri.soketler", value::List{}}}}}), false,
                   sonuc, error);
  // The empty filter matches every socket record.
  koleksiyon(vemora_kullanici::kSoketler).delete_many(mongo::to_document(value::Map{}), error);
}

void soketBaglandi(socketio::Socket& socket, const value::Value& receivedData) {
  const auto* veri = receivedData.get_if<value::Map>();
  const value::Value* vemora = veri ? veri->find("Vemora") : nullptr;
  const auto* cihazMap = vemora ? vemora->get_if<value::Map>() : nullptr;
  // The payload must be a map whose "Vemora" entry is itself a map; any other shape is logged and
  // ignored.
  if (!cihazMap) {
    logging::app("Hata: receivedData['Vemora'] beklenen formatta değil.");
    return;
  }
  const value::Value* kimlikDegeri = cihazMap->find("cihaz_kimlik");
  const auto* kimlikMetni = kimlikDegeri ? kimlikDegeri->get_if<std::string>() : nullptr;
  if (!kimlikMetni) {
    logging::app("Hata: cihaz_kimlik string değil.");
    return;
  }
  auto cihazKimlik = value::ObjectId::from_hex(*kimlikMetni);
  mongo::Error error;
  if (!cihazKimlik) {
    logging::app("Hata: Geçersiz ObjectID ({}): the provided hex string is not a valid ObjectID", *kimlikMetni);
    // With an invalid id the device record is not written, but the socket is still recorded
    // further down against a default-constructed ObjectId.
    cihazKimlik = value::ObjectId{};
  } else {
    auto alan = [&](const char* ad) {
      const value::Value* v = cihazMap->find(ad);
      // Fields the device did not send are stored as an empty Value.
      return v ? *v : value::Value();
    };
    value::Map alanlar{{"tarih", simdi()}, {"kimlik", *cihazKimlik}, {"tipi", alan("cihaz_tipi")}, {"bilgiler", alan("cihaz_bilgi")}};
    mongo::UpdateResult sonuc;
    if (!koleksiyon(vemora_kullanici::kCihazlar)
             .update_many(mongo::to_document(value::Map{{"kimlik", *cihazKimlik}}),
                          mongo::to_document(value::Map{{"$set", alanlar}}), true, sonuc, error))
      logging::app(" error: {}", error.message);
  }

  // Stays empty unless the claimed kullanici_kimlik parses and equals the session's user, so a
  // socket record names a user only when the session confirms it.
  value::Value kullanici;
  const value::Value* kullaniciDegeri = cihazMap->find("kullanici_kimlik");
  if (const auto* metin = kullaniciDegeri ? kullaniciDegeri->get_if<std::string>() : nullptr) {
    auto id = value::ObjectId::from_hex(*metin);
    auto oturumdaki = id ? oturumKullanicisi(socket) : std::nullopt;
    if (id && oturumdaki && *id == *oturumdaki) kullanici = *id;
  }

  // Filtering on both socket and device means a repeated announcement replaces its record instead
  // of adding another.
  value::Map filtre{{"soket", socket.id()}, {"cihaz", *cihazKimlik}};
  value::Map kayit{{"tarih", simdi()}, {"soket", socket.id()}, {"cihaz", *cihazKimlik}, {"kullanici", kullanici}};
  // Clears any message left by the device write, so a logged failure here is this call's own.
  error = {};
  if (!koleksiyon(vemora_kullanici::kSoketler)
           .replace_one(mongo::to_document(filtre), mongo::to_document(kayit), true, error))
    logging::app("error: {}", error.message);

  // Totals are sent after the socket record is written, so they already count this socket.
  toplamlariYolla(vemora_kullanici::YeniSoketten(socket.id()));
}

// Every announcement and disconnect looks these up; without indexes each is a full scan.
void indeksleriKur() {
  auto kur = [](const std::string& koleksiyon, const char* alan) {
    // Ascending single-field index named after the field, for example "soket_1".
    value::Map indeks{{"key", value::Map{{alan, 1}}}, {"name", std::string(alan) + "_1"}};
    mongo::Error error;
    vemora_mongo::Client->collection(vemora_mongo::kVeritabani, koleksiyon)
        .command(mongo::to_document(value::Map{{"createIndexes", koleksiyon}, {"indexes", value::List{indeks}}}), error);
  };
  kur(vemora_kullanici::kSoketler, "soket");
  kur(vemora_kullanici::kSoketler, "kullanici");
  kur(vemora_kullanici::kCihazlar, "kimlik");
}

void ClientBaglandi(const std::shared_ptr<socketio::Socket>& socket) {
  socket->on("disconnect", [](socketio::Socket& s, value::List, std::optional<long long>) {
    // The user is resolved before the delete, while this socket's record still exists; the totals
    // go out after it.
    auto kullanici = vemora_kullanici::YeniSoketten(s.id());
    mongo::Error error;
    if (!koleksiyon(vemora_kullanici::kSoketler).delete_many(mongo::to_document(value::Map{{"soket", s.id()}}), error))
      logging::app("Soket silme hatası: {}", error.message);
    toplamlariYolla(kullanici);
  });
  socket->on(kDuyuruOlayi, [](socketio::Socket& s, value::List args, std::optional<long long>) {
    // The announcement is the last argument (an acknowledgement callback is not an argument here).
    if (args.empty()) return;
    soketBaglandi(s, args.back());
  });
}

void Ayarla(web::App& app) {
  // Once per server start, in the master before any worker serves: a worker starting later must not
  // delete the records of sockets the others already hold.
  if (!web::prefork::is_worker()) {
    baglantilariSil();
    indeksleriKur();
  }

  std::string alan = settings::get("web_alan_adi");
  if (alan.empty()) alan = "localhost";
  socketio::Options socketioSettings;
  // Pings every 2 s with a 2 s timeout, so a silent client is dropped within a few seconds.
  socketioSettings.ping_interval = std::chrono::seconds(2);
  socketioSettings.ping_timeout = std::chrono::seconds(2);
  socketioSettings.max_payload = 1'000'000;
  socketioSettings.connect_timeout = std::chrono::seconds(3);
  // Same two origins as VemoraCors, from the same setting and the same localhost default.
  socketioSettings.credentialed_origins = {"https://" + alan + ":444", "https://" + alan + ":9000"};
  socketioSettings.log_connections = true;

  socket_ortak::VemoSocketIo = socketio::Server::create(socketioSettings);
  socket_ortak::VemoSocketIo->on_connection("/", ClientBaglandi);
  // GET, POST and OPTIONS on the socket path all go to the one handler of the server created
  // above.
  app.get(socket_ortak::kSoketYolu, socket_ortak::VemoSocketIo->http_handler());
  app.post(socket_ortak::kSoketYolu, socket_ortak::VemoSocketIo->http_handler());
  app.add("OPTIONS", socket_ortak::kSoketYolu, socket_ortak::VemoSocketIo->http_handler());
}

}  // namespace vemora_socket_io
