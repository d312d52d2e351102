// The anchor for relay_server_bench: a minimal relay in node + ws speaking
// the same protocol as tocalia-relay (the jukebox's WebSocket at
// /ws/tocalia, the page at /r/<id> with a cookie, its API forwarded as
// "peticion", fair use per cookie, "estado" from the last report), so the
// two can be run side by side on the same load. Not a server to deploy: its
// secrets are kept in the clear and it has none of the relay's defences.
//   node relay_ancla.js --datos DIR --registrar ID
//   node relay_ancla.js --datos DIR --puerto 0 --direccion 127.0.0.1 --espera-pedido 60 --lecturas 5
'use strict';
const http = require('http'), fs = require('fs'), path = require('path'), crypto = require('crypto');
// Debian's node-ws, also for a node that does not look in /usr/share/nodejs.
const ws_ = (() => { try { return require('ws'); } catch { return require('/usr/share/nodejs/ws'); } })();
const { WebSocketServer } = ws_;

const arg = (n, d) => { const i = process.argv.indexOf('--' + n); return i > 0 ? process.argv[i + 1] : d; };
const archivo = path.join(arg('datos', '.'), 'ancla.json');
const secretos = fs.existsSync(archivo) ? JSON.parse(fs.readFileSync(archivo)) : {};
if (arg('registrar')) {
  const id = arg('registrar').toUpperCase(), secreto = crypto.randomBytes(16).toString('hex');
  secretos[id] = secreto;
  fs.writeFileSync(archivo, JSON.stringify(secretos));
  console.log(`Tocalia ${id} registrada.\nSecreto (se muestra solo esta vez): ${secreto}`);
  process.exit(0);
}
const esperaPedido = Number(arg('espera-pedido', 60)) * 1000, lecturas = Number(arg('lecturas', 5));
const LECTURAS = new Set(['generos', 'artistas', 'canciones', 'buscar', 'top', 'estado']);
const enLinea = new Map();  // id -> {ws, pendientes, estado, momento}
const telefonos = new Map();  // cookie -> {fichas, recarga, pedido}
let siguiente = 1;

const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
wss.on('connection', (ws) => {
  let maquina = null;
  ws.on('message', (datos) => {
    let m;
    try { m = JSON.parse(datos); } catch { return ws.close(1000, 'mensaje no valido'); }
    if (!maquina) {
      if (m.tipo !== 'hola' || secretos[String(m.tocalia_id).toUpperCase()] !== m.secreto)
        return ws.close(1000, 'identificador o secreto incorrecto');
      maquina = { id: String(m.tocalia_id).toUpperCase(), ws, pendientes: new Map(), estado: null, momento: 0 };
      enLinea.set(maquina.id, maquina);
      return ws.send(JSON.stringify({ tipo: 'bienvenido' }));
    }
    if (m.tipo === 'respuesta') {
      const p = maquina.pendientes.get(m.id);
      if (p) { maquina.pendientes.delete(m.id); clearTimeout(p.plazo); p.listo(200, m.datos); }
    } else if (m.tipo === 'estado') { maquina.estado = m.datos; maquina.momento = Date.now(); }
    else if (m.tipo === 'ping') ws.send('{"tipo":"pong"}');
  });
  ws.on('close', () => {
    if (!maquina) return;
    if (enLinea.get(maquina.id) === maquina) enLinea.delete(maquina.id);
    for (const p of maquina.pendientes.values()) { clearTimeout(p.plazo); p.listo(503, { ok: false, mensaje: 'La tocalia no esta conectada en este momento' }); }
  });
});
setInterval(() => { for (const m of enLinea.values()) m.ws.send('{"tipo":"ping"}'); }, 20000);

function preguntar(maquina, ruta, params, ms, listo) {
  const id = siguiente++;
  const plazo = setTimeout(() => { maquina.pendientes.delete(id); listo(504, { ok: false, mensaje: 'La tocalia no respondio, intenta de nuevo' }); }, ms);
  maquina.pendientes.set(id, { listo, plazo });
  maquina.ws.send(JSON.stringify({ tipo: 'peticion', id, ruta, params }));
}

const servidor = http.createServer((req, res) => {
  const cookie = /tocalia_tel=([A-Za-z0-9_-]+)/.exec(req.headers.cookie || '');
  const cabeceras = { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' };
  let token = cookie && cookie[1];
  if (!token || !telefonos.has(token)) {
    token = crypto.randomBytes(24).toString('base64url');
    telefonos.set(token, { fichas: lecturas, recarga: Date.now(), pedido: 0 });
    cabeceras['Set-Cookie'] = `tocalia_tel=${token}; Path=/; HttpOnly; SameSite=Strict`;
  }
  const enviar = (estado, texto) => {
    cabeceras['Content-Length'] = Buffer.byteLength(texto);
    res.writeHead(estado, cabeceras);
    res.end(texto);
  };
  const responder = (estado, j) => enviar(estado, JSON.stringify(j));
  const url = new URL(req.url, 'http://x'), partes = url.pathname.split('/');  // '', 'r', id, 'api', ruta
  if (partes[1] !== 'r' || !partes[2]) return responder(404, { ok: false, mensaje: 'No existe esa pagina' });
  const maquina = enLinea.get(partes[2].toUpperCase()), ruta = partes[4];
  if (partes.length === 3) {
    cabeceras['Content-Type'] = 'text/html; charset=utf-8';
    return enviar(200, '<!doctype html><title>tocalia</title><script src="/estatico/telefono.js"></script>');
  }
  if (!maquina) return responder(503, { ok: false, mensaje: 'La tocalia no esta conectada en este momento' });
  const tel = telefonos.get(token), ahora = Date.now();
  const cuerpo = [];
  req.on('data', (c) => cuerpo.push(c));
  req.on('end', () => {
    if (req.method === 'GET' && LECTURAS.has(ruta)) {
      tel.fichas = Math.min(lecturas, tel.fichas + (ahora - tel.recarga) * lecturas / 1000);
      tel.recarga = ahora;
      if (tel.fichas < 1) return responder(429, { ok: false, mensaje: 'Demasiadas consultas seguidas; espera un momento' });
      tel.fichas -= 1;
      if (ruta === 'estado' && maquina.estado && ahora - maquina.momento < 6000) return responder(200, maquina.estado);
      const params = {};
      for (const [k, v] of url.searchParams) params[k] = /^\d+$/.test(v) ? Number(v) : v;
      return preguntar(maquina, ruta, params, 5000, responder);
    }
    if (req.method !== 'POST' || ruta !== 'pedir') return responder(404, { ok: false, mensaje: 'ruta desconocida' });
    let j;
    try { j = JSON.parse(Buffer.concat(cuerpo)); } catch { return responder(400, { ok: false, mensaje: 'El pedido no se entiende' }); }
    if (tel.pedido && ahora - tel.pedido < esperaPedido)
      return responder(429, { ok: false, mensaje: `Ya pediste una cancion; podras pedir otra en ${Math.ceil((esperaPedido - ahora + tel.pedido) / 1000)} segundos` });
    tel.pedido = ahora;
    preguntar(maquina, 'pedir', { codigo: String(j.codigo), vip: !!j.vip }, 10000, (estado, datos) => {
      if (!datos.ok) tel.pedido = 0;
      responder(estado, datos);
    });
  });
});
servidor.on('upgrade', (req, socket, cabeza) => {
  if (new URL(req.url, 'http://x').pathname !== '/ws/tocalia') return socket.destroy();
  wss.handleUpgrade(req, socket, cabeza, (ws) => wss.emit('connection', ws, req));
});
servidor.keepAliveTimeout = 60000;
servidor.listen(Number(arg('puerto', 8080)), arg('direccion', '0.0.0.0'), () =>
  console.log(`tocalia-relay escuchando en el puerto ${servidor.address().port}`));
process.on('SIGTERM', () => process.exit(0));
