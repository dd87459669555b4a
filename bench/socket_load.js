// Load of the realtime benchmark: N WebSocket clients (socket.io-client 4) connect with their own session
// cookies, announce a device and wait for their totals. Prints one JSON line with the time until all had
// their totals (clients that fail are counted); then keeps the clients connected for HOLD_MS so the server's memory can be read.
// Usage: node socket_load.js URL COOKIES_JSON HOLD_MS [WAVE]
const { io } = require("socket.io-client");
process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0";
const [url, cookiesFile, holdMs, waveArg] = process.argv.slice(2);
const wave = Number(waveArg || 1e9);
const users = JSON.parse(require("fs").readFileSync(cookiesFile, "utf8"));
const start = Date.now();
let done = 0, failed = 0, connected = 0, last = start;
const reasons = {};
const finish = () => {
  if (done + failed < users.length) return;
  console.log(JSON.stringify({ seconds: (last - start) / 1000, clients: users.length, completed: done, failed, reasons }));
  setTimeout(() => { sockets.forEach((x) => x.disconnect()); process.exit(0); }, Number(holdMs));
};
// Clients open in waves (WAVE clients every 100 ms, default all at once).
const sockets = [];
const open = ([cookie, userId, deviceId]) => {
  const s = io(url, { transports: ["websocket"], rejectUnauthorized: false, reconnection: false,
                      extraHeaders: { Cookie: `sid=${cookie}` } });
  s.on("connect", () => {
    connected++;
    s.emit("Vemora.sistem.io.cihaz.baglandi", { Vemora: { cihaz_kimlik: deviceId, cihaz_tipi: "desktop", kullanici_kimlik: userId } }, () => {});
  });
  let settled = false;
  s.once("Vemora.sistem.cihaz.bağlandı.toplamlar", () => {
    if (settled) return;
    settled = true;
    done++;
    last = Date.now();
    finish();
  });
  const fail = (why) => {
    if (settled) return;
    const key = String(why && why.message ? why.message : why);
    reasons[key] = (reasons[key] || 0) + 1;
    settled = true;
    failed++;
    finish();
  };
  s.on("connect_error", fail);
  s.on("disconnect", fail);
  sockets.push(s);
};
for (let i = 0; i < users.length; i += wave) setTimeout(() => users.slice(i, i + wave).forEach(open), (i / wave) * 100);
setTimeout(() => { console.log(JSON.stringify({ timeout: true, done, connected })); process.exit(1); }, 120000);
