/*
 * Tests the document-map helpers, the client-address and command-path helpers, and the CORS
 * middleware. cors_request builds a fresh web::App with one configuration. It installs the
 * middleware one or more times under /api, registers a route that sets the "reached" local, and
 * runs one request through app.handle. header() gives a header's value, or REPEATED if the header
 * appears more than once. Installing the middleware twice therefore checks that its headers are
 * not duplicated.
 */
#include <gtest/gtest.h>

#include "platform/web/ctx.hpp"
#include "platform/web/middleware/cors.hpp"
#include "sistem/vemora_ctx/vemora_istek/vemora_istek.hpp"
#include "sistem/vemora_map/vemora_map.hpp"

TEST(VemoraMap, EmptyFieldsAndIdConversion) {
  vemora_map::VemoraMap m{{"a", ""}, {"b", false}, {"c", 0.0}, {"d", nullptr}, {"e", value::List{}}, {"f", value::Map{}}};
  // An empty string, false and null count as empty; 0.0, an empty list and an empty map do not.
  EXPECT_EQ(vemora_map::BosAlanlar(m), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_FALSE(vemora_map::TumAlanlarDolumu(m));

  const char* hex = "507f1f77bcf86cd799439011";
  vemora_map::VemoraMap doc{{"_id", hex},
                            {"deep", value::Map{{"list", value::List{hex, value::Map{{"x", "507F1F77BCF86CD799439011"}}}}}},
                            {"bad", "507f1f77bcf86cd79943901g"},
                            {"long", "507f1f77bcf86cd7994390111"}};
  // IsleObjectId turns 24-hex-digit strings into ObjectIds in place, also inside nested maps and
  // lists and in either letter case. A non-hex digit or a 25th character leaves the string alone.
  vemora_map::IsleObjectId(doc);
  auto id = *value::ObjectId::from_hex(hex);
  EXPECT_EQ(*doc.find("_id"), value::Value(id));
  const auto& list = *doc.find("deep")->get_if<value::Map>()->find("list")->get_if<value::List>();
  EXPECT_EQ(list[0], value::Value(id));
  EXPECT_EQ(*list[1].get_if<value::Map>()->find("x"), value::Value(id));
  EXPECT_TRUE(doc.find("bad")->is<std::string>());
  EXPECT_TRUE(doc.find("long")->is<std::string>());
}

TEST(VemoraIstek, AddressAndCommandRules) {
  using vemora_istek::IstemciAdresi;
  EXPECT_EQ(IstemciAdresi("203.0.113.7, 10.0.0.1", "1.1.1.1", "9.9.9.9"), "203.0.113.7");
  // A leading comma makes the first item empty, and that empty result is returned instead of
  // falling back to the later arguments. The second argument is trimmed before use.
  EXPECT_EQ(IstemciAdresi(",203.0.113.7", "1.1.1.1", "9.9.9.9"), "");
  EXPECT_EQ(IstemciAdresi("", " 1.1.1.1 ", "9.9.9.9"), "1.1.1.1");
  EXPECT_EQ(IstemciAdresi("", "", "9.9.9.9"), "9.9.9.9");
  using vemora_istek::VapiKomutu;
  // The /vapi prefix is removed case-sensitively; nothing after it gives an empty command.
  EXPECT_EQ(VapiKomutu("/vapiv1/vemoranet.test"), "v1/vemoranet.test");
  EXPECT_EQ(VapiKomutu("/vapi"), "");
  EXPECT_EQ(VapiKomutu("/vap"), "");
  EXPECT_EQ(VapiKomutu("/kavro/api/giris_yap"), "");
  EXPECT_EQ(VapiKomutu("/VAPIV1/x"), "");
}

namespace {
struct Reply {
  int status;
  web::HeaderList headers;
  bool reached_route;
};

Reply cors_request(const std::string& method, web::HeaderList headers, int instances = 1) {
  web::middleware::CorsConfig config;
  config.allow_origins = {"https://app.example:444", "https://app.example:9000"};
  config.allow_credentials = true;
  config.allow_methods = {"GET", "POST"};
  config.allow_headers = {"*", "Content-Type"};
  config.expose_headers = {"*", "Content-Length"};
  config.allow_private_network = true;
  web::App app({});
  for (int i = 0; i < instances; ++i) app.use("/api", web::middleware::cors(config));
  app.add(method, "/api/x", [](web::Ctx& c) -> web::MaybeError {
    c.set_local("reached", true);
    c.send("ok", "text/plain");
    return std::nullopt;
  });
  web::Request request;
  request.method = method;
  request.path = "/api/x";
  request.headers = std::move(headers);
  web::Ctx ctx(app, request);
  app.handle(ctx);
  return {ctx.status(), ctx.response().headers, ctx.local("reached") != nullptr};
}

std::string header(const Reply& r, const std::string& name) {
  std::string out;
  int count = 0;
  for (const auto& [k, v] : r.headers)
    if (web::iequals(k, name)) {
      out = v;
      ++count;
    }
  return count > 1 ? "REPEATED" : out;
}
}  // namespace

TEST(Cors, Decisions) {
  Reply no_origin = cors_request("GET", {});
  EXPECT_EQ(header(no_origin, "Vary"), "Origin");
  EXPECT_EQ(header(no_origin, "Access-Control-Allow-Origin"), "");
  EXPECT_TRUE(no_origin.reached_route);

  Reply simple = cors_request("POST", {{"Origin", "https://APP.example:444"}}, 2);
  // The origin is matched without regard to case but echoed exactly as sent.
  EXPECT_EQ(header(simple, "Access-Control-Allow-Origin"), "https://APP.example:444");
  EXPECT_EQ(header(simple, "Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(header(simple, "Access-Control-Expose-Headers"), "*, Content-Length");
  EXPECT_EQ(header(simple, "Vary"), "Origin");

  Reply stranger = cors_request("POST", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(header(stranger, "Access-Control-Allow-Origin"), "");
  // An unlisted origin gets no allow-origin header but is not blocked, and the route still runs.
  EXPECT_TRUE(stranger.reached_route);

  Reply preflight = cors_request("OPTIONS", {{"Origin", "https://app.example:9000"},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Private-Network", "true"}}, 2);
  // The middleware answers a preflight itself with 204, so the route is never reached. Vary then
  // names each request header the answer depends on.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_FALSE(preflight.reached_route);
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "*, Content-Type");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(header(preflight, "Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");

  Reply foreign_preflight = cors_request("OPTIONS", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  // A preflight from an unlisted origin is still answered with 204, only without allow-origin.
  EXPECT_EQ(foreign_preflight.status, 204);
  EXPECT_EQ(header(foreign_preflight, "Access-Control-Allow-Origin"), "");

  Reply options_without_method = cors_request("OPTIONS", {{"Origin", "https://app.example:444"}});
  // OPTIONS without Access-Control-Request-Method is not a preflight, so it passes through to the
  // route.
  EXPECT_TRUE(options_without_method.reached_route);
}
