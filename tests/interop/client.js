// Drives one official socket.io client: connect, optionally announce a device, print every totals
// event as one JSON line, disconnect after a while. Usage: node client.js '<scenario JSON>'
//   {"url": "...", "version": 4|2, "transports": ["polling"], "cookie": "sid=...",
//    "announce": {...} | null, "holdMs": 1500}
const scenario = JSON.parse(process.argv[2]);
process.env.NODE_TLS_REJECT_UNAUTHORIZED = "0";
const io = scenario.version === 2 ? require("sio2") : require("socket.io-client").io;
const options = { transports: scenario.transports, rejectUnauthorized: false, reconnection: false };
if (scenario.cookie) options.extraHeaders = { Cookie: scenario.cookie };
const socket = io(scenario.url, options);
const out = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");

socket.on("connect", () => {
  out({ event: "connect", id: socket.id, engine: socket.io.engine && socket.io.engine.id });
  if (scenario.announce) {
    // The acknowledgement callback is requested but the server never answers it.
    socket.emit("Vemora.sistem.io.cihaz.baglandi", scenario.announce, () => out({ event: "ack" }));
  }
  setTimeout(() => {
    const engine = socket.io.engine;
    out({ event: "transport", name: engine && engine.transport ? engine.transport.name : null });
    socket.disconnect();
    setTimeout(() => process.exit(0), 100);
  }, scenario.holdMs || 1500);
});
socket.on("Vemora.sistem.cihaz.bağlandı.toplamlar", (...args) => out({ event: "totals", args }));
socket.on("connect_error", (e) => { out({ event: "connect_error", message: String(e && e.message) }); process.exit(1); });
socket.on("disconnect", (reason) => out({ event: "disconnect", reason }));
setTimeout(() => { out({ event: "timeout" }); process.exit(2); }, 20000);
