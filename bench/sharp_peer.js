// The peer of the picture benchmark: an HTTPS server that answers the same transformation with sharp
// from the same bytes held in memory. Usage: node sharp_peer.js PORT CERT_DIR PICTURE
const https = require("https");
const fs = require("fs");
const sharp = require("sharp");
const [port, certDir, picture] = process.argv.slice(2);
const source = fs.readFileSync(picture);
sharp.concurrency(1);
sharp.cache(false);
https.createServer({ cert: fs.readFileSync(`${certDir}/server.crt`), key: fs.readFileSync(`${certDir}/server.key`) },
  async (req, res) => {
    const out = await sharp(source).resize(300, 200, { fit: "fill", kernel: "lanczos3" })
      .jpeg({ quality: 80, chromaSubsampling: "4:2:0" }).toBuffer();
    res.writeHead(200, { "Content-Type": "image/jpeg", "Content-Length": out.length });
    res.end(out);
  }).listen(Number(port), "127.0.0.1", () => console.log("ready"));
