// The phone page: asks the relay's JSON API, which asks the jukebox. Every
// text from outside goes in with textContent, never as markup.
'use strict';
(function () {
  const partes = location.pathname.split('/');
  const id = decodeURIComponent(partes[2] || '');
  const base = '/r/' + encodeURIComponent(id) + '/api/';
  const $ = (s) => document.getElementById(s);

  let pila = [];          // the browsing path: [{titulo, cargar}]
  let pestana = 'generos';
  let temporizadorAviso = 0;
  let espera = 60;

  function el(tag, clase, texto) {
    const e = document.createElement(tag);
    if (clase) e.className = clase;
    if (texto !== undefined && texto !== null) e.textContent = String(texto);
    return e;
  }

  async function llamar(ruta, params, cuerpo) {
    let url = base + ruta;
    if (params) url += '?' + new URLSearchParams(params).toString();
    const opciones = { credentials: 'same-origin', cache: 'no-store' };
    if (cuerpo !== undefined) {
      opciones.method = 'POST';
      opciones.headers = { 'Content-Type': 'application/json' };
      opciones.body = JSON.stringify(cuerpo);
    }
    let d;
    try {
      const r = await fetch(url, opciones);
      d = await r.json();
    } catch (e) {
      return { ok: false, mensaje: 'No hay conexion con el servidor; intenta de nuevo' };
    }
    if (!d || typeof d !== 'object') return { ok: false, mensaje: 'Respuesta no valida' };
    if (d.ok === false && d.pin === true) mostrar('pin');
    return d;
  }

  function mostrar(vista) {
    $('vista-pin').hidden = vista !== 'pin';
    $('vista-fuera').hidden = vista !== 'fuera';
    $('vista-principal').hidden = vista !== 'principal';
    $('pestanas').hidden = vista !== 'principal';
    $('sonando').hidden = vista !== 'principal';
    if (vista === 'pin') setTimeout(() => $('entrada-pin').focus(), 50);
  }

  function avisar(texto, bien) {
    const a = $('aviso');
    a.textContent = texto;
    a.className = 'aviso ' + (bien ? 'bien' : 'mal');
    a.hidden = false;
    clearTimeout(temporizadorAviso);
    temporizadorAviso = setTimeout(() => { a.hidden = true; }, 6000);
  }

  function vacio(texto) {
    $('vacio').textContent = texto || '';
    $('vacio').hidden = !texto;
  }

  function lista(items, alTocar) {
    const ul = $('lista');
    ul.replaceChildren();
    for (const it of items) {
      const li = el('li', alTocar ? 'navegable' : '');
      li.append(el('span', 'codigo', it.codigo));
      const t = el('span', 'texto');
      t.append(el('span', 'titulo', it.titulo), el('span', 'sub', it.subtitulo));
      li.append(t);
      if (alTocar) {
        li.append(el('span', 'flecha', '›'));
        li.addEventListener('click', () => alTocar(it));
      }
      ul.append(li);
    }
  }

  function canciones(items, conVip) {
    const ul = $('lista');
    ul.replaceChildren();
    for (const c of items) {
      const li = el('li', 'cancion');
      li.append(el('span', 'codigo', c.codigo));
      const t = el('span', 'texto');
      const titulo = el('span', 'titulo', c.titulo);
      if (conVip && c.vip) titulo.append(el('span', 'vip', 'VIP'));
      const sub = [c.subtitulo, c.dur].filter((x) => x).join(' · ') + (c.video ? ' · video' : '');
      t.append(titulo, el('span', 'sub', sub));
      if (c.marca) {
        li.classList.add('marcada');
        t.append(el('span', 'motivo', c.marca));
      }
      li.append(t);
      if (!conVip) {
        const b = el('button', 'pedir', 'Pedir');
        b.type = 'button';
        b.setAttribute('aria-label', 'Pedir ' + c.titulo);
        b.addEventListener('click', () => pedir(c, b));
        li.append(b);
      }
      ul.append(li);
    }
  }

  function titulo(texto) {
    $('titulo-vista').textContent = texto;
    $('boton-atras').hidden = pila.length < 2;
  }

  async function cargarLista(ruta, params, dibujar, sinItems) {
    vacio('Cargando…');
    $('lista').replaceChildren();
    const d = await llamar(ruta, params);
    if (!d.ok) { vacio(d.mensaje || 'No se pudo cargar'); return; }
    const items = Array.isArray(d.items) ? d.items : [];
    vacio(items.length ? '' : sinItems);
    dibujar(items);
  }

  function entrar(nivel) {
    pila.push(nivel);
    titulo(nivel.titulo);
    nivel.cargar();
  }

  function verGeneros() {
    pila = [];
    entrar({ titulo: 'Generos', cargar: () => cargarLista('generos', null,
      (items) => lista(items, (g) => verArtistas(g)), 'Todavia no hay musica') });
  }
  function verArtistas(g) {
    entrar({ titulo: g.titulo, cargar: () => cargarLista('artistas', { genero: g.id },
      (items) => lista(items, (a) => verCanciones(a)), 'Este genero no tiene artistas') });
  }
  function verCanciones(a) {
    entrar({ titulo: a.titulo, cargar: () => cargarLista('canciones', { artista: a.id },
      (items) => canciones(items, false), 'Este artista no tiene canciones') });
  }

  async function pedir(c, boton) {
    boton.disabled = true;
    const d = await llamar('pedir', null, { codigo: c.codigo });
    boton.disabled = false;
    const texto = d.mensaje || (d.ok ? 'Anotada' : 'No se pudo pedir');
    avisar(texto, d.ok === true);
    if (!d.ok) return;
    // Where it stands: the jukebox says it of every queued song.
    const e = await llamar('estado');
    if (e.ok) {
      const sitio = (Array.isArray(e.cola) ? e.cola : []).find((x) => x.codigo === c.codigo);
      if (sitio && sitio.texto_lugar) avisar(texto + ' · ' + sitio.texto_lugar, true);
      else if (e.sonando && e.sonando.codigo === c.codigo) avisar(texto + ' · Tu cancion ya esta sonando', true);
      pintarSonando(e);
    }
    actualizarSonando();
  }

  function elegir(nombre) {
    pestana = nombre;
    for (const b of document.querySelectorAll('#pestanas button'))
      b.classList.toggle('activa', b.dataset.pestana === nombre);
    $('form-buscar').hidden = nombre !== 'buscar';
    $('resumen').hidden = true;
    vacio('');
    $('lista').replaceChildren();
    if (nombre === 'generos') verGeneros();
    else if (nombre === 'buscar') {
      pila = [{ titulo: 'Buscar' }]; titulo('Buscar');
      vacio('Escribe parte del titulo, del artista o el codigo');
      $('entrada-buscar').focus();
    } else if (nombre === 'top') {
      pila = [{ titulo: 'Lo mas pedido' }]; titulo('Lo mas pedido');
      cargarLista('top', null, (items) => canciones(items, false), 'Aun no se ha pedido nada');
    } else if (nombre === 'cola') {
      pila = [{ titulo: 'La cola' }]; titulo('La cola');
      verCola();
    }
  }

  async function verCola() {
    vacio('Cargando…');
    const e = await llamar('estado');
    if (!e.ok) { vacio(e.mensaje || 'No se pudo cargar'); return; }
    pintarSonando(e);
    const cola = Array.isArray(e.cola) ? e.cola : [];
    const r = $('resumen');
    r.textContent = cola.length
      ? cola.length + (cola.length === 1 ? ' cancion' : ' canciones') + ' en espera · ' + (e.espera || '')
      : '';
    r.hidden = !cola.length;
    vacio(cola.length ? '' : 'La cola esta vacia: tu cancion sonaria enseguida');
    canciones(cola, true);
  }

  function pintarSonando(e) {
    const s = e && e.sonando;
    $('sonando-titulo').textContent = s ? s.titulo : 'Nada por ahora';
    $('sonando-artista').textContent = s ? (s.subtitulo || '') + (e.ambiental ? ' · musica ambiental' : '') : '';
    $('precio').textContent = e.precio || '';
    $('precio').hidden = !e.precio;
  }

  async function actualizarSonando() {
    if (document.hidden || $('vista-principal').hidden) return;
    const e = await llamar('estado');
    if (e.ok) pintarSonando(e);
    if (pestana === 'cola' && e.ok) verCola();
  }

  async function arrancar() {
    const s = await llamar('sala');
    if (!s.ok) {
      $('fuera-titulo').textContent = 'No se pudo abrir la tocalia';
      $('fuera-texto').textContent = s.mensaje || '';
      mostrar('fuera');
      return;
    }
    espera = s.espera_pedido || 60;
    if (!s.en_linea) {
      $('fuera-titulo').textContent = 'La tocalia no esta conectada';
      $('fuera-texto').textContent = 'Vuelve a intentarlo en un momento.';
      mostrar('fuera');
      return;
    }
    if (s.pin && !s.admitido) { mostrar('pin'); return; }
    mostrar('principal');
    elegir(pestana);
    actualizarSonando();
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('form-pin').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const b = $('boton-pin');
      b.disabled = true;
      const d = await llamar('entrar', null, { pin: $('entrada-pin').value });
      b.disabled = false;
      if (d.ok) {
        $('mensaje-pin').textContent = '';
        $('entrada-pin').value = '';
        mostrar('principal');
        elegir(pestana);
        actualizarSonando();
      } else {
        $('mensaje-pin').textContent = d.mensaje || 'No se pudo entrar';
      }
    });
    $('form-buscar').addEventListener('submit', (ev) => {
      ev.preventDefault();
      const q = $('entrada-buscar').value.trim();
      if (!q) { vacio('Escribe algo para buscar'); return; }
      $('entrada-buscar').blur();
      cargarLista('buscar', { q: q }, (items) => canciones(items, false), 'No hay canciones con "' + q + '"');
    });
    $('boton-atras').addEventListener('click', () => {
      if (pila.length < 2) return;
      pila.pop();
      const nivel = pila[pila.length - 1];
      titulo(nivel.titulo);
      if (nivel.cargar) nivel.cargar();
    });
    $('boton-reintentar').addEventListener('click', arrancar);
    for (const b of document.querySelectorAll('#pestanas button'))
      b.addEventListener('click', () => elegir(b.dataset.pestana));
    setInterval(actualizarSonando, 5000);
    arrancar();
  });
})();
