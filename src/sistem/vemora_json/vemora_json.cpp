#include "sistem/vemora_json/vemora_json.hpp"

#include <boost/url/parse_query.hpp>

#include <fstream>
#include <sstream>

#include "platform/log/log.hpp"
#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"

namespace vemora_json {
namespace {

bool multipart_mi(web::Ctx& c) { return web::multipart_boundary(c.header_or_empty("Content-Type")).has_value(); }

// The raw body as text when it may be decoded whole; nothing for multipart or oversized bodies.
std::optional<std::string> ham_govde(web::Ctx& c) {
  const web::RequestBody& body = c.body();
  if (body.size() > kEnBuyukGovde || multipart_mi(c)) return std::nullopt;
  if (!body.in_file()) return body.memory();
  std::ifstream in(body.file_path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string urlencoded_deger(const std::string& body, std::string_view name) {
  auto parsed = boost::urls::parse_query(body);
  if (!parsed) return {};
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  for (auto param : *parsed) {
    if (param.key.decode(opts) != name) continue;
    std::string v = param.value.decode(opts);
    if (!v.empty()) return v;
  }
  return {};
}

// "req_body" from the query string, then a URL-encoded body, then the multipart text fields.
std::string req_body(web::Ctx& c) {
  if (auto q = c.query("req_body"); q && !q->empty()) return *q;
  std::string_view type = c.header_or_empty("Content-Type");
  if (web::parse_header_params(type).token == "application/x-www-form-urlencoded") {
    if (auto body = ham_govde(c)) {
      std::string v = urlencoded_deger(*body, "req_body");
      if (!v.empty()) return v;
    }
  }
  if (multipart_mi(c)) {
    if (const web::MultipartForm* form = c.multipart_form()) {
      for (const auto& [name, v] : form->values)
        if (name == "req_body" && !v.empty()) return v;
    }
  }
  return {};
}

void diger(web::Ctx& c, value::Value json) {
  c.set_local("json", std::move(json));
  c.set_local("jsonTip", std::string("Diğer"));
}

}  // namespace

web::Handler GovdeAyristirici() {
  return [](web::Ctx& c) -> web::MaybeError {
    std::string girdi = req_body(c);
    value::JsonRead okunan;
    if (girdi.empty()) {
      if (c.body().size() == 0) {
        diger(c, nullptr);
        return c.next();
      }
      std::optional<std::string> govde = ham_govde(c);
      if (!govde) {
        // Read a short prefix only, so the console shows what the decoder says about such a body.
        std::string onek = c.body().in_file() ? std::string() : c.body().memory().substr(0, 64);
        okunan = value::read_json(onek.empty() ? std::string_view("-") : std::string_view(onek));
        if (okunan.ok()) okunan.error = "body too large to decode";
      } else {
        okunan = value::read_json(*govde);
      }
    } else {
      okunan = value::read_json(girdi);
    }
    if (!okunan.ok()) {
      logging::out("JSON Parse Hatası: {}\n", okunan.error);
      diger(c, nullptr);
      return c.next();
    }
    if (auto* liste = okunan.value.get_if<value::List>()) {
      c.set_local("jsonArray", std::move(*liste));
      c.set_local("json", value::Value());
      c.set_local("jsonTip", std::string("Array"));
    } else if (okunan.value.is<value::Map>()) {
      c.set_local("json", std::move(okunan.value));
      c.set_local("jsonTip", std::string("Object"));
    } else {
      diger(c, std::move(okunan.value));
    }
    return c.next();
  };
}

web::Handler DosyaAyristirici() {
  return [](web::Ctx& c) -> web::MaybeError {
    if (!multipart_mi(c)) return c.next();
    const web::MultipartForm* form = c.multipart_form();
    if (!form) return c.next();
    std::vector<VemoraDosya::VemoraDosya> dosyalar;
    for (const auto& [name, parts] : form->files) {
      for (const auto& part : parts) {
        VemoraDosya::VemoraDosya d;
        d.File = part;
        auto params = VemoraDosya::parseContentDisposition(std::string(part->header("Content-Disposition").value_or("")));
        auto id = value::ObjectId::from_hex(params["name"]);
        // A name that is not an id gets a fresh one: a shared all-zero id would make every such upload
        // after the first a duplicate in the file store.
        d.Id = id ? *id : value::ObjectId::generate();
        d.Path = VemoraDosya::SonBilesen(part->file_name);
        dosyalar.push_back(std::move(d));
      }
    }
    c.set_local("files", std::move(dosyalar));
    return c.next();
  };
}

}  // namespace vemora_json
