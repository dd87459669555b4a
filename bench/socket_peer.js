// The peer of the realtime benchmark: a socket.io 4 server (Node.js) that handles the device announcement
// with the same database writes and sends the same totals event. Usage: node socket_peer.js PORT CERT_DIR MONGO_URI
const https = require("https");
const fs = require("fs");
const { Server } = require("socket.io");
const { MongoClient, ObjectId, BSON } = require("mongodb");
const [port, certDir, uri] = process.argv.slice(2);

async function main() {
  // The same number of concurrent database operations as the server under test (its event pool).
  const db = (await new MongoClient(uri, { maxPoolSize: 16 }).connect()).db("vemora");
  const server = https.createServer({ cert: fs.readFileSync(`${certDir}/server.crt`), key: fs.readFileSync(`${certDir}/server.key`) });
  const io = new Server(server, { pingInterval: 2000, pingTimeout: 2000, maxHttpBufferSize: 1e6, connectTimeout: 3000,
                                  cors: { origin: "*", credentials: true } });
  const sessionUser = async (socket) => {
    const sid = (socket.handshake.headers.cookie || "").match(/(?:^|; )sid=([^;]+)/);
    if (!sid) return null;
    const doc = await db.collection("go_sessions").findOne({ key: sid[1] });
    if (!doc) return null;
    const values = BSON.deserialize(doc.value.buffer);
    return values.aktifKullaniciID || null;
  };
  const totals = async (user) => {
    const result = { desktop: 0, machine: 0, mobile: 0, tablet: 0, tv: 0 };
    for (const record of await db.collection("goSoketler").find({ kullanici: user }).toArray()) {
      for (const device of await db.collection("goCihazlar").find({ kimlik: record.cihaz }).toArray())
        if (typeof device.tipi === "string") result[device.tipi] = (result[device.tipi] || 0) + 1;
    }
    return result;
  };
  const push = async (user) => {
    const t = await totals(user);
    const ids = (await db.collection("goSoketler").find({ kullanici: user }).toArray()).map((r) => r.soket);
    for (const id of ids) { const s = io.of("/").sockets.get(id); if (s) s.emit("Vemora.sistem.cihaz.bağlandı.toplamlar", [t]); }
  };
  io.on("connection", (socket) => {
    socket.on("Vemora.sistem.io.cihaz.baglandi", (...args) => announce(socket, args).catch((e) => console.error(String(e))));
    socket.on("disconnect", async () => { await db.collection("goSoketler").deleteMany({ soket: socket.id }); });
  });
  async function announce(socket, args) {
    {
      const data = args.filter((a) => typeof a !== "function").pop();
      const cihaz = data && data.Vemora;
      if (!cihaz || typeof cihaz.cihaz_kimlik !== "string" || !ObjectId.isValid(cihaz.cihaz_kimlik)) return;
      const kimlik = new ObjectId(cihaz.cihaz_kimlik);
      await db.collection("goCihazlar").updateMany({ kimlik }, { $set: { tarih: new Date(), kimlik, tipi: cihaz.cihaz_tipi ?? null, bilgiler: cihaz.cihaz_bilgi ?? null } }, { upsert: true });
      const active = await sessionUser(socket);
      const user = active && cihaz.kullanici_kimlik === active ? new ObjectId(active) : null;
      await db.collection("goSoketler").replaceOne({ soket: socket.id, cihaz: kimlik }, { tarih: new Date(), soket: socket.id, cihaz: kimlik, kullanici: user }, { upsert: true });
      if (user) await push(user);
    }
  }
  server.listen(Number(port), "127.0.0.1", () => console.log("ready"));
}
main();
