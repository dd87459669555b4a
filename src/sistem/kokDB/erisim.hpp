#pragma once
// Who may use the data API on what. The commands need a signed-in user; the session store, the file
// store's collections and system collections are closed to everyone, the user, socket and device
// collections to everyone but a "Süper Yönetici"; writing stages and server-side code are refused.
#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "sistem/vemora_ctx/vemora_kullanici/vemora_kullanici.hpp"

namespace kokDB {

bool KoleksiyonAcik(const std::string& koleksiyon, const vemora_kullanici::VemoraKullanici& kullanici);
// True when the command document (any depth) holds a writing stage, server-side code, or a stage that
// reads a collection closed to the user.
bool KomutYasak(const value::Value& komut, const vemora_kullanici::VemoraKullanici& kullanici);

}  // namespace kokDB
