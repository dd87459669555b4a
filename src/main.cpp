// Start-up of the server. Every process (the master and each worker) runs these steps in this order.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/settings/env_file.hpp"
#include "platform/web/app.hpp"
#include "platform/web/listen.hpp"
#include "platform/web/middleware/recover.hpp"
#include "platform/web/prefork.hpp"
#include "apps/kavro_tesis/kavro/kavro_main.hpp"
#include "sistem/kok/kok.hpp"
#include "sistem/kokDB/kok.hpp"
#include "sistem/vemora_ctx/vemora_ctx.hpp"
#include "sistem/vemora_socket_io/vemo_socket_io.hpp"

namespace {

[[noreturn]] void fail(const std::string& error) {
  logging::app("{}", error);
  std::exit(1);
}

// A whole number from a setting, or `fallback` when the setting is empty.
int count_setting(const char* name, int fallback) {
  std::string text = settings::get(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || n < 1 || n > 1024) fail(fmt::format("invalid {} \"{}\": a whole number from 1 to 1024", name, text));
  return static_cast<int>(n);
}

std::optional<std::string> runSslWithPrefork(const web::App& app) {
  web::ListenConfig config;
  config.address = ":" + settings::get("port_as_string");
  config.cert_file = "cert/server.crt";
  config.key_file = "cert/server.key";
  int processors = static_cast<int>(std::thread::hardware_concurrency());
  config.workers = count_setting("isci_sayisi", processors > 0 ? processors : 1);
  config.handler_threads = static_cast<std::size_t>(count_setting("isleyici_sayisi", 8));
  config.sticky_by_address = settings::get("adrese_bagli_dagitim") != "false";
  return web::listen_tls_prefork(app, config);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  web::prefork::block_master_signals();

  // 1. Settings file into the environment.
  if (auto error = settings::load_env_file("vemora.env.json")) fail(*error);
  if (settings::get("sifreleme_kiliti").empty() && !web::prefork::is_worker())
    logging::app("uyarı: sifreleme_kiliti boş; parolalar boş anahtarla özetlenir");
  // 2. Application name.
  std::string uyg_adi = settings::get("uyg_adi");
  // 3. The web application with its fixed configuration.
  web::Config config;
  config.app_name = uyg_adi;
  config.body_limit = 2000ull * 1024 * 1024;
  web::App app(config);
  // 4. Fault recovery for every path.
  app.use(web::middleware::recover());
  // 5. Request pipeline, database and sessions.
  vemora_ctx::Ayarla(app);
  // 6. Socket server.
  vemora_socket_io::Ayarla(app);
  // 7. Tenant application.
  kavro::Ayarla(app);
  // 8. Static files, metrics page and system routes.
  kok::KokRouting(app);
  // 9. Data API routes.
  kokDB::KokDBRouting(app);
  // 10. Listen.
  if (auto error = runSslWithPrefork(app)) {
    if (!web::prefork::is_worker()) logging::app("{}", *error);  // a worker's error reaches the master
    return 1;
  }
  return 0;
}
