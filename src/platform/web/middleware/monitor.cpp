/*
 * Serves a monitoring page. A request that accepts JSON gets a snapshot of processor, memory, load
 * and connection figures read from /proc and from system calls. Any other request gets an HTML
 * page whose script polls the same path for that JSON every 3 s. Processor percentages come from
 * the difference between consecutive snapshots, kept in function statics that every monitor
 * handler in the process shares.
 */
#include "platform/web/middleware/monitor.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/web/ctx.hpp"
#include "platform/web/server.hpp"

namespace web::middleware {
namespace {

struct CpuSample {
  unsigned long long busy = 0;
  unsigned long long total = 0;
};

// Reads the first line of /proc/stat, the one for all processors together; busy is everything
// except the idle and iowait columns.
CpuSample machine_cpu() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long v[8] = {};
  in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
  unsigned long long idle = v[3] + v[4];
  unsigned long long total = 0;
  for (auto x : v) total += x;
  return {total - idle, total};
}

unsigned long long process_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain spaces or parentheses, so fields are
  // counted from the last ')'; the text after ") " starts at field 3.
  std::size_t close = content.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(content.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

// Lines read as "Name: value kB"; the result is in bytes, or 0 when the key is absent.
long long meminfo(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  long long kb = 0;
  std::string unit;
  while (in >> name >> kb >> unit)
    if (name == key + ":") return kb * 1024;
  return 0;
}

long long process_rss() {
  std::ifstream in("/proc/self/statm");
  long long size = 0, resident = 0;
  in >> size >> resident;
  // The second statm field counts resident pages.
  return resident * sysconf(_SC_PAGESIZE);
}

long machine_connections() {
  long count = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    // Skips the header line; a missing file, such as tcp6 on a machine without IPv6, adds nothing.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state;
      fields >> sl >> local >> remote >> state;
      // State 01 is an established connection.
      if (state == "01") ++count;
    }
  }
  return count;
}

struct Stats {
  double process_cpu = 0, machine_cpu = 0, load = 0;
  long long process_ram = 0, machine_ram = 0, total_ram = 0;
  long process_conns = 0, machine_conns = 0;
};

Stats collect() {
  static std::mutex mutex;
  static CpuSample last_machine;
  static unsigned long long last_process = 0;
  // The lock keeps concurrent requests from interleaving their updates of the previous sample.
  std::lock_guard lock(mutex);
  Stats s;
  CpuSample now = machine_cpu();
  unsigned long long ticks = process_ticks();
  // The first call has no previous sample and reports 0 % for both figures; so does a call that
  // sees no tick advance.
  if (last_machine.total != 0 && now.total > last_machine.total) {
    double total = static_cast<double>(now.total - last_machine.total);
    // Example: 400 total ticks on 4 processors, 200 of them busy, give 50 % for the machine; 50
    // process ticks give 100*50*4/400 = 50 % for the process.
    s.machine_cpu = 100.0 * static_cast<double>(now.busy - last_machine.busy) / total;
    // Total ticks cover every processor; scale the process's share to one processor as tools do.
    s.process_cpu = 100.0 * static_cast<double>(ticks - last_process) * static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)) / total;
  }
  last_machine = now;
  last_process = ticks;
  double loads[1] = {0};
  if (getloadavg(loads, 1) == 1) s.load = loads[0];
  s.process_ram = process_rss();
  s.total_ram = meminfo("MemTotal");
  // Machine memory in use is total minus available, both in bytes.
  s.machine_ram = s.total_ram - meminfo("MemAvailable");
  s.process_conns = open_connections();
  s.machine_conns = machine_connections();
  return s;
}

std::string json_of(const Stats& s) {
  // Doubled braces are literal braces for fmt; the keys match what the page's script reads, such
  // as s.pid.cpu and s.os.total_ram.
  return fmt::format(
      R"({{"pid":{{"cpu":{:.2f},"ram":{},"conns":{}}},"os":{{"cpu":{:.2f},"ram":{},"total_ram":{},"load_avg":{:.2f},"conns":{}}}}})",
      s.process_cpu, s.process_ram, s.process_conns, s.machine_cpu, s.machine_ram, s.total_ram, s.load,
      s.machine_conns);
}

std::string page(const std::string& title) {
  return fmt::format(R"(<!DOCTYPE html>
<html lang="tr"><head><meta charset="utf-8"><title>{0}</title>
<style>
body{{font-family:system-ui,sans-serif;margin:2rem;background:#f6f7f9;color:#222}}
h1{{font-size:1.4rem}} .grid{{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:1rem}}
.card{{background:#fff;border-radius:8px;padding:1rem;box-shadow:0 1px 3px rgba(0,0,0,.1)}}
.label{{font-size:.8rem;color:#666}} .value{{font-size:1.6rem;margin-top:.3rem}}
</style></head><body><h1>{0}</h1><div class="grid">
<div class="card"><div class="label">İşlemci (süreç)</div><div class="value" id="pcpu">-</div></div>
<div class="card"><div class="label">Bellek (süreç)</div><div class="value" id="pram">-</div></div>
<div class="card"><div class="label">Açık bağlantılar (süreç)</div><div class="value" id="pconns">-</div></div>
<div class="card"><div class="label">Yanıt süresi</div><div class="value" id="rtime">-</div></div>
<div class="card"><div class="label">İşlemci (makine)</div><div class="value" id="ocpu">-</div></div>
<div class="card"><div class="label">Bellek (makine)</div><div class="value" id="oram">-</div></div>
<div class="card"><div class="label">Yük ortalaması</div><div class="value" id="load">-</div></div>
<div class="card"><div class="label">Açık bağlantılar (makine)</div><div class="value" id="oconns">-</div></div>
</div><script>
function mb(b){{return (b/1048576).toFixed(1)+" MB"}}
async function refresh(){{
  const start=performance.now();
  try{{
    const r=await fetch(location.pathname,{{headers:{{Accept:"application/json"}}}});
    const s=await r.json();
    document.getElementById("rtime").textContent=(performance.now()-start).toFixed(1)+" ms";
    document.getElementById("pcpu").textContent=s.pid.cpu.toFixed(1)+" %";
    document.getElementById("pram").textContent=mb(s.pid.ram);
    document.getElementById("pconns").textContent=s.pid.conns;
    document.getElementById("ocpu").textContent=s.os.cpu.toFixed(1)+" %";
    document.getElementById("oram").textContent=mb(s.os.ram)+" / "+mb(s.os.total_ram);
    document.getElementById("load").textContent=s.os.load_avg.toFixed(2);
    document.getElementById("oconns").textContent=s.os.conns;
  }}catch(e){{}}
}}
refresh();setInterval(refresh,3000);
</script></body></html>
)",
                     title);
}

}  // namespace

Handler monitor(std::string title) {
  // The title is escaped and the page is built once, when the handler is made.
  std::string html = page(html_escape(title));
  return [html](Ctx& c) -> MaybeError {
    // Any Accept value containing "application/json" gets the JSON; neither branch calls next, so
    // this handler ends the walk.
    if (c.header_or_empty("Accept").find("application/json") != std::string_view::npos) {
      c.send_json(json_of(collect()));
    } else {
      c.send(html, "text/html; charset=utf-8");
    }
    return std::nullopt;
  };
}

}  // namespace web::middleware
