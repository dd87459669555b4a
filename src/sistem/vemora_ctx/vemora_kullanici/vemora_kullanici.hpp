#pragma once
// The signed-in user as a request or socket event sees it: identity, names and permissions.
#include <optional>
#include <string>
#include <vector>

#include "platform/value/value.hpp"

namespace vemora_kullanici {

inline const std::string kKullanicilar = "goUyeler";
inline const std::string kSoketler = "goSoketler";

struct VemoraKullanici {
  value::Value Id;  // ObjectId from Yeni, its 24 hex digits as text from YeniSoketten
  value::Value Isim;
  value::Value SoyIsim;
  std::optional<std::vector<std::string>> Yetkiler;  // absent and empty differ
  value::List Takipler;
  value::List Takipciler;

  // A copy whose Id is an ObjectId when it was its 24-digit text.
  VemoraKullanici IsleObjectId() const;
  bool YetkiVarmi(const std::string& yetki) const;
  value::Value ToValue() const;
};

// The user named by the session's id text; nothing for a malformed id, an unknown or deleted user, or a
// database failure (the database is asked only for a well-formed id).
std::optional<VemoraKullanici> Yeni(const std::string& objectIDStr);
// The user of a socket, through its socket records; a database failure is logged and gives nothing.
std::optional<VemoraKullanici> YeniSoketten(const std::string& socketId);

// The projection of every user document read for its content: "parola", "epostaOnayKodu", "anlasma"
// and "aktifDurum" left out.
const value::Map& GizliAlanlarHaric();

// The permission list rule: missing or null → empty list; a list → its texts in order, absent when it
// holds none; anything else → absent.
std::optional<std::vector<std::string>> YetkiListesi(const value::Value* yetkiler);

}  // namespace vemora_kullanici
