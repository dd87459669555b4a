/*
 * Tests route-pattern matching, prefix matching and the order in which web::App walks middleware
 * and routes. run() sends one request through app.handle and returns the status, the body and the
 * "trace" local. mark() makes a handler that appends its name to that trace, then either calls
 * next() or ends the request by sending its name. The trace string therefore shows which handlers
 * ran, and in what order.
 */
#include <gtest/gtest.h>

#include "platform/web/app.hpp"
#include "platform/web/ctx.hpp"
#include "platform/web/route_pattern.hpp"

using web::RoutePattern;

TEST(RoutePattern, MatchesIgnoringCaseAndOneTrailingSlash) {
  RoutePattern p("/kavro/admin/kullanicilar/");
  EXPECT_TRUE(p.match("/kavro/admin/kullanicilar"));
  EXPECT_TRUE(p.match("/KAVRO/Admin/kullanicilar/"));
  EXPECT_FALSE(p.match("/kavro/admin/kullanicilar//"));
  EXPECT_FALSE(p.match("/kavro/admin"));
  EXPECT_TRUE(RoutePattern("/").match("/"));
}

TEST(RoutePattern, ParametersTakeOneSegmentPieceBetweenFixedTexts) {
  // A parameter keeps the case it was sent in and may span dots. It must not be empty and cannot
  // cross a slash.
  RoutePattern db("/vapiv1/vemoranet.Vemora.sistem.DB.:db.aggregate");
  struct Case {
    const char* path;
    const char* db;  // nullptr: no match
  } cases[] = {
      {"/vapiv1/vemoranet.Vemora.sistem.DB.users.aggregate", "users"},
      {"/vapiv1/vemoranet.Vemora.sistem.DB.a.b.c.aggregate", "a.b.c"},
      {"/VAPIV1/VEMORANET.VEMORA.SISTEM.DB.Mixed.AGGREGATE", "Mixed"},
      {"/vapiv1/vemoranet.Vemora.sistem.DB..aggregate", nullptr},
      {"/vapiv1/vemoranet.Vemora.sistem.DB.a/b.aggregate", nullptr},
      {"/vapiv1/vemoranet.Vemora.sistem.DB.users.ekle", nullptr},
  };
  for (const auto& c : cases) {
    auto m = db.match(c.path);
    if (!c.db) {
      EXPECT_FALSE(m) << c.path;
      continue;
    }
    ASSERT_TRUE(m) << c.path;
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ((*m)[0].second, c.db);
  }
  // Because a parameter may hold dots, id takes 1.2 before the fixed .y. text.
  auto two = RoutePattern("/x.:id.y.:kid").match("/x.1.2.y.3");
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].second, "1.2");
  EXPECT_EQ((*two)[1].second, "3");
}

TEST(PrefixMatches, CoversThePrefixAndWhatLiesBelowIt) {
  EXPECT_TRUE(web::prefix_matches("/", "/anything"));
  EXPECT_TRUE(web::prefix_matches("/vapiv1", "/vapiv1"));
  EXPECT_TRUE(web::prefix_matches("/vapiv1", "/VAPIV1/x"));
  // The prefix must end at a segment boundary, so /vapiv1x is outside /vapiv1.
  EXPECT_FALSE(web::prefix_matches("/vapiv1", "/vapiv1x"));
  EXPECT_FALSE(web::prefix_matches("/kavro", "/vapiv1"));
}

namespace {
struct Reply {
  int status;
  std::string body;
  std::string trace;
};

Reply run(const web::App& app, const std::string& method, const std::string& path) {
  web::Request request;
  request.method = method;
  request.path = path;
  web::Ctx ctx(app, request);
  app.handle(ctx);
  std::string trace;
  if (auto* t = ctx.local_as<std::string>("trace")) trace = *t;
  return {ctx.status(), ctx.response().body, trace};
}

web::Handler mark(std::string name, bool continue_walk) {
  return [name, continue_walk](web::Ctx& c) -> web::MaybeError {
    auto* t = c.local_as<std::string>("trace");
    // The first handler that runs creates the trace string, so a request that reaches no mark
    // handler has an empty trace.
    if (!t) {
      c.set_local("trace", std::string());
      t = c.local_as<std::string>("trace");
    }
    *t += name;
    if (continue_walk) return c.next();
    c.send(name, "text/plain");
    return std::nullopt;
  };
}
}  // namespace

TEST(App, WalksMiddlewareAndRoutesInInstallationOrder) {
  web::App app({});
  app.use(mark("A", true));
  app.get("/x", mark("1", false));
  app.use("/x", mark("B", true));  // after the route: never reached for GET /x
  app.use("/y", mark("C", true));
  app.get("/y", mark("2", false));
  app.get("/y", mark("3", false));
  web::Group g = app.group("/api", mark("G", true));
  g.post("/z", mark("4", false));

  // The first matching route ends the walk, so the later /x middleware and the second GET /y never
  // run. HEAD is served by the GET route, and a path known only under other methods gives 405.
  EXPECT_EQ(run(app, "GET", "/x").trace, "A1");
  EXPECT_EQ(run(app, "GET", "/Y/").trace, "AC2");
  EXPECT_EQ(run(app, "HEAD", "/y").trace, "AC2");
  EXPECT_EQ(run(app, "POST", "/api/z").trace, "AG4");
  Reply not_allowed = run(app, "POST", "/x");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.body, "Method Not Allowed");
}

TEST(App, NotFoundTextEscapesThePath) {
  web::App app({});
  Reply r = run(app, "GET", "/a<b>&'\"c");
  EXPECT_EQ(r.status, 404);
  // The not-found text HTML-escapes the path, writing both quote kinds as numeric entities.
  EXPECT_EQ(r.body, "Cannot GET /a&lt;b&gt;&amp;&#39;&#34;c");
}
