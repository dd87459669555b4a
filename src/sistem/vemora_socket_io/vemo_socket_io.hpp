#pragma once
// The realtime side: the socket server at "/socket.io/", device announcements and the device totals.
#include <memory>

#include "platform/socketio/server.hpp"
#include "platform/web/app.hpp"

namespace vemora_socket_io {

inline const std::string kDuyuruOlayi = "Vemora.sistem.io.cihaz.baglandi";

void Ayarla(web::App& app);
// Empties the presence records of an earlier run.
void baglantilariSil();
void ClientBaglandi(const std::shared_ptr<socketio::Socket>& socket);
void soketBaglandi(socketio::Socket& socket, const value::Value& receivedData);

}  // namespace vemora_socket_io
