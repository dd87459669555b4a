#pragma once
// The request context: the one object through which handlers reach the parsed request, the envelope,
// the session, the database, the socket server, the calling client's socket and the signed-in user.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mongo/pool.hpp"
#include "platform/web/app.hpp"
#include "platform/web/session.hpp"
#include "sistem/vemora_ctx/vemora_cevap_cls/vemora_cevap_cls.hpp"
#include "sistem/vemora_ctx/vemora_istek/vemora_istek.hpp"
#include "sistem/vemora_ctx/vemora_kullanici/vemora_kullanici.hpp"

namespace socketio {
class Socket;
class Server;
}  // namespace socketio

namespace vemora_ctx {

// A collection handle (it holds a pooled client while it lives).
using Kol = std::shared_ptr<mongo::Collection>;

struct EkleSonucu {
  std::vector<mongo::UpdateResult> sonuclar;
  std::optional<std::string> hata;
};

struct VemoraCtx {
  vemora_istek::VemoraIstek Istek;
  std::shared_ptr<vemora_cevap_cls::VemoraCevap> Cevap;
  std::shared_ptr<web::Session> Sezon;
  std::function<Kol(const std::string&)> Koleksiyon;
  std::function<EkleSonucu(const Kol&, const value::Value&)> EkleYadaGuncelle;
  std::function<std::shared_ptr<socketio::Socket>()> IoClient;
  std::shared_ptr<socketio::Server> IoServer;
  std::optional<vemora_kullanici::VemoraKullanici> AktifKullanici;
};

inline const std::string kSuperYonetici = "Süper Yönetici";

// The refusal for a missing permission: error flag, message "Yetersiz Yetki", envelope code 502.
void YetersizYetki(VemoraCtx& ctx);

// Installs the request pipeline in its order and connects the database and the session store.
void Ayarla(web::App& app);

// The request's context (from the local value "VemoraCtx"); nullptr before the context builder ran.
VemoraCtx* Al(web::Ctx& c);
// The same for handlers behind the context builder: its absence is a fault.
VemoraCtx& Gerekli(web::Ctx& c);

// Collection `koleksiyonIsmi` of database "vemora".
Kol VemoraCollection(const std::string& koleksiyonIsmi);
// Writes one document or a list of documents by "_id" with upsert.
EkleSonucu EkleYadaGuncelle(const Kol& kol, const value::Value& veri);
struct TekSonuc {
  mongo::UpdateResult sonuc;
  std::optional<std::string> hata;
};
TekSonuc updateOrInsertOne(const Kol& kol, const value::Map& veri);
// The JSON form of an update result.
value::Value SonucDegeri(const mongo::UpdateResult& sonuc);

std::function<std::shared_ptr<socketio::Socket>()> alClientSocket(web::Ctx& c);
std::optional<vemora_kullanici::VemoraKullanici> alAktifKullanici(web::Ctx& c);

}  // namespace vemora_ctx
