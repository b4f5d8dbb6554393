'use strict';
// The studio's pages. Every page has its own address; links are followed without reloading and
// the back button works. Texts from the server are always set as text, never as markup.
(function () {
  const base = document.querySelector('meta[name="qiro-base"]').content;
  const root = base + '/studio';
  const main = document.getElementById('main');
  let csrf = '';
  let user = '';
  let maxUpload = Infinity;
  let leaving = null;  // cleans up the page being left (timers, object URLs)

  // ---- small helpers ---------------------------------------------------------------------------

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'text') node.textContent = value;
      else if (key === 'class') node.className = value;
      else if (value === true) node.setAttribute(key, '');
      else node.setAttribute(key, value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }
  function svg(tag, attrs, ...children) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [key, value] of Object.entries(attrs || {})) node.setAttribute(key, value);
    for (const child of children.flat()) {
      if (child === null || child === undefined) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }
  const link = (path, text, attrs) => el('a', Object.assign({href: root + path}, attrs || {}), text);

  function bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1024 / 1024).toFixed(1) + ' MiB';
  }
  function debounce(fn, ms) {
    let timer = null;
    const call = (...args) => { clearTimeout(timer); timer = setTimeout(() => fn(...args), ms); };
    call.cancel = () => clearTimeout(timer);
    return call;
  }

  class ApiError extends Error {
    constructor(status, body) {
      super(body && body.error ? body.error : 'the server answered ' + status);
      this.status = status;
      this.body = body || {};
    }
  }

  async function api(method, path, body) {
    const init = {method, credentials: 'same-origin', headers: {}};
    if (method !== 'GET') init.headers['X-CSRF-Token'] = csrf;
    if (body instanceof FormData) init.body = body;
    else if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const reply = await fetch(root + '/api' + path, init);
    if (reply.status === 401) {
      location.assign(root + '/signin?next=' + encodeURIComponent(location.pathname));
      throw new ApiError(401, {error: 'signed out'});
    }
    const data = await reply.json().catch(() => ({}));
    if (!reply.ok) throw new ApiError(reply.status, data);
    return data;
  }

  // Uploads with progress (fetch has none for request bodies).
  function upload(path, form, onProgress) {
    return new Promise((resolve, reject) => {
      for (const value of form.values()) {
        if (value instanceof File && value.size > maxUpload) {
          return reject(new ApiError(413, {error: value.name + ' is ' + bytes(value.size) + ', more than the ' + bytes(maxUpload) + ' this server takes'}));
        }
      }
      const request = new XMLHttpRequest();
      request.open('POST', root + '/api' + path);
      request.setRequestHeader('X-CSRF-Token', csrf);
      request.responseType = 'json';
      request.upload.addEventListener('progress', (e) => { if (e.lengthComputable && onProgress) onProgress(e.loaded / e.total); });
      request.addEventListener('load', () => {
        const data = request.response || {};
        if (request.status >= 200 && request.status < 300) resolve(data);
        else if (request.status === 413) reject(new ApiError(413, {error: 'the file is larger than this server takes'}));
        else reject(new ApiError(request.status, data));
      });
      request.addEventListener('error', () => reject(new ApiError(0, {error: 'the server does not answer'})));
      request.send(form);
    });
  }

  // ---- the toast, with undo --------------------------------------------------------------------

  const toast = document.getElementById('toast');
  let toastTimer = null;
  function say(text, undo) {
    clearTimeout(toastTimer);
    toast.replaceChildren(el('span', {text}));
    if (undo) {
      const button = el('button', {type: 'button', text: 'Undo', onclick: async () => {
        toast.hidden = true;
        try { await undo(); } catch (e) { say('Undo failed: ' + e.message); }
      }});
      toast.append(button);
    }
    toast.hidden = false;
    toastTimer = setTimeout(() => { toast.hidden = true; }, undo ? 10000 : 5000);
  }

  // ---- drop zones ------------------------------------------------------------------------------

  // A labelled area that takes files dropped on it, or chosen with the keyboard (Enter / Space
  // open the file chooser, since the area is a label of the hidden file input).
  function dropZone(id, text, accept, multiple, onFiles) {
    const input = el('input', {type: 'file', id, accept, multiple});
    const zone = el('label', {class: 'drop', for: id, tabindex: '0', role: 'button'}, text, input);
    input.addEventListener('change', () => { if (input.files.length) onFiles([...input.files]); input.value = ''; });
    zone.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); input.click(); } });
    zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      zone.classList.remove('over');
      const files = [...e.dataTransfer.files];
      if (files.length) onFiles(multiple ? files : files.slice(0, 1));
    });
    return zone;
  }

  // ---- fields with inline problems ---------------------------------------------------------------

  function field(id, label, control, help) {
    control.id = id;
    const problem = el('span', {class: 'problem', id: id + '-problem', role: 'alert', hidden: true});
    const caution = el('span', {class: 'caution', id: id + '-caution', hidden: true});
    control.setAttribute('aria-describedby', id + '-problem ' + id + '-caution' + (help ? ' ' + id + '-help' : ''));
    const box = el('div', {class: 'field', 'data-field': id},
      el('label', {for: id, text: label}), control,
      help ? el('span', {class: 'help', id: id + '-help', text: help}) : null, problem, caution);
    box.problem = (text) => {
      problem.textContent = text || '';
      problem.hidden = !text;
      box.classList.toggle('invalid', !!text);
      control.setAttribute('aria-invalid', text ? 'true' : 'false');
    };
    box.caution = (text) => { caution.textContent = text || ''; caution.hidden = !text; };
    box.control = control;
    return box;
  }

  function stars(n) {
    return el('span', {class: 'stars', 'aria-label': n + ' of 5'},
      ...[1, 2, 3, 4, 5].map((i) => el('span', {class: i <= n ? '' : 'off', text: '★'})));
  }

  // A picture with its feature points drawn over it.
  function pictureWithPoints(src, rating, alt) {
    const img = el('img', {src, alt});
    const canvas = el('canvas', {'aria-hidden': 'true'});
    const box = el('div', {class: 'picture'}, img, canvas);
    const draw = () => {
      if (!rating || !rating.width) return;
      canvas.width = rating.width;
      canvas.height = rating.height;
      const g = canvas.getContext('2d');
      g.clearRect(0, 0, canvas.width, canvas.height);
      const r = Math.max(2, Math.round(Math.max(rating.width, rating.height) / 200));
      g.lineWidth = Math.max(1, r / 2);
      g.strokeStyle = '#00e0ff';
      g.fillStyle = 'rgba(0, 224, 255, 0.35)';
      for (const [x, y] of rating.points) {
        g.beginPath();
        g.arc(x, y, r, 0, Math.PI * 2);
        g.fill();
        g.stroke();
      }
    };
    img.addEventListener('load', draw);
    box.setRating = (next) => { rating = next; draw(); };
    return box;
  }

  function ratingBlock(rating) {
    return el('div', {class: 'rating', id: 'rating'},
      el('p', {}, stars(rating.stars), ' ', el('strong', {id: 'rating-value', text: rating.stars + ' / 5'})),
      el('p', {class: 'muted', text: rating.features + ' feature points over ' + Math.round(rating.coverage * 100) + '% of the picture'}),
      rating.hint ? el('p', {class: 'warning', id: 'rating-hint', text: rating.hint}) : el('p', {class: 'ok', text: 'The picture is well recognisable.'}));
  }

  // ---- the record form ---------------------------------------------------------------------------

  const KEY_FIELDS = {
    bundleAndroid: 'r-url', fileSize: 'r-size', transparentVideo: 'r-transparent', isGreenScreen: 'r-green',
    chromaKeyColor: 'r-key', transx: 'r-tx', transy: 'r-ty', transz: 'r-tz', rotx: 'r-rx', roty: 'r-ry', rotz: 'r-rz',
    scale: 'r-scale', animation: 'r-animation', popupLink: 'r-popup', weblink: 'r-web', couponLink: 'r-coupon', tel: 'r-tel',
  };

  // A number typed as a JSON number stays one; anything else goes as text, so the server's
  // check (the app's own reader) says what the app would make of it.
  function numberOrText(text) {
    const t = text.trim();
    return /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?$/.test(t) ? Number(t) : text;
  }

  // The form of a metadata record. `onState(state)` hears whether the record is fine to save.
  function recordForm(initial, uploads, onState) {
    const record = Object.assign({}, initial || {});
    const str = (key, fallback) => (record[key] === undefined || record[key] === null ? fallback : String(record[key]));
    const text = (id, key, fallback, attrs) => el('input', Object.assign({value: str(key, fallback), autocomplete: 'off'}, attrs || {}));
    const choice = (key, fallback, options) => {
      const select = el('select', {});
      const current = str(key, fallback);
      for (const [value, label] of options) select.append(el('option', {value, selected: value === current, text: label}));
      return select;
    };

    const picker = el('select', {'aria-label': 'Pick uploaded content'}, el('option', {value: '', text: 'Pick uploaded content…'}),
      ...uploads.map((u) => el('option', {value: u.url, 'data-size': u.size, 'data-kind': u.kind, text: u.name + ' (' + u.kind + ', ' + bytes(u.size) + ')'})));
    const fields = {
      url: field('r-url', 'Content URL', text('r-url', 'bundleAndroid', ''), 'A bundle (.glb), a video (.mp4, .3g2) or a picture (.jpg, .png).'),
      size: field('r-size', 'File size (bytes)', text('r-size', 'fileSize', '0', {inputmode: 'numeric'}), 'Filled in when you pick uploaded content.'),
      transparent: field('r-transparent', 'Video look', choice('transparentVideo', '0', [['0', 'Opaque'], ['1', 'With transparency']])),
      green: field('r-green', 'Transparency', choice('isGreenScreen', '0', [['0', 'Cut-off (the video carries it)'], ['1', 'Key colour becomes transparent']])),
      key: field('r-key', 'Key colour', text('r-key', 'chromaKeyColor', '#00FF00'), '#RRGGBB or #RRGGBBAA.'),
      tx: field('r-tx', 'Position x', text('r-tx', 'transx', '0', {inputmode: 'decimal'})),
      ty: field('r-ty', 'Position y', text('r-ty', 'transy', '0', {inputmode: 'decimal'})),
      tz: field('r-tz', 'Position z', text('r-tz', 'transz', '0', {inputmode: 'decimal'})),
      rx: field('r-rx', 'Rotation x (°)', text('r-rx', 'rotx', '0', {inputmode: 'decimal'})),
      ry: field('r-ry', 'Rotation y (°)', text('r-ry', 'roty', '0', {inputmode: 'decimal'})),
      rz: field('r-rz', 'Rotation z (°)', text('r-rz', 'rotz', '0', {inputmode: 'decimal'})),
      scale: field('r-scale', 'Scale', text('r-scale', 'scale', '1', {inputmode: 'decimal'})),
      animation: field('r-animation', 'Animation', choice('animation', '0', [['0', "The clips' own setting"], ['1', 'Play once'], ['2', 'Loop'], ['4', 'Ping-pong'], ['8', 'Play once and hold']])),
      popup: field('r-popup', 'Pop-up link', text('r-popup', 'popupLink', '', {inputmode: 'url'}), 'Opened 3 s after the content shows; leave empty for none.'),
      web: field('r-web', 'Web link', text('r-web', 'weblink', '', {inputmode: 'url'}), 'Shows the link button; empty hides it.'),
      coupon: field('r-coupon', 'Coupon link', text('r-coupon', 'couponLink', '', {inputmode: 'url'}), 'Shows the coupon button; empty hides it.'),
      tel: field('r-tel', 'Phone number', text('r-tel', 'tel', '', {inputmode: 'tel'}), 'Shows the phone button; empty hides it.'),
    };
    const colourPicker = el('input', {type: 'color', 'aria-label': 'Pick the key colour', value: '#00ff00'});
    fields.key.querySelector('input').after(colourPicker);
    colourPicker.addEventListener('input', () => { fields.key.control.value = colourPicker.value.toUpperCase(); changed(); });
    fields.url.control.after(picker);
    picker.addEventListener('change', () => {
      const option = picker.selectedOptions[0];
      if (!option || !option.value) return;
      fields.url.control.value = option.value;
      fields.size.control.value = option.dataset.size;
      picker.value = '';
      changed();
    });

    const videoBox = el('fieldset', {id: 'r-video'}, el('legend', {text: 'Video'}), fields.transparent, fields.green, fields.key);
    const sizeBox = el('div', {id: 'r-bundle'}, fields.size);
    const kindNote = el('p', {class: 'muted', id: 'r-kind'});
    const summary = el('div', {id: 'r-summary', role: 'status'});
    const preview = el('pre', {class: 'json', id: 'r-json', 'aria-label': 'The record as JSON'});
    const reads = el('dl', {class: 'reads', id: 'r-reads'});
    let kind = '';
    let state = {ok: false, text: '{}'};

    function build() {
      const out = {};
      out.bundleAndroid = fields.url.control.value.trim();
      if (kind === 'bundle') out.fileSize = numberOrText(fields.size.control.value || '0');
      if (kind === 'video') {
        out.transparentVideo = Number(fields.transparent.control.value);
        out.isGreenScreen = Number(fields.green.control.value);
        if (out.transparentVideo === 1 && out.isGreenScreen === 1) out.chromaKeyColor = fields.key.control.value.trim();
      }
      for (const [key, name] of [['transx', 'tx'], ['transy', 'ty'], ['transz', 'tz'], ['rotx', 'rx'], ['roty', 'ry'], ['rotz', 'rz'], ['scale', 'scale']]) {
        out[key] = numberOrText(fields[name].control.value);
      }
      out.animation = Number(fields.animation.control.value);
      const popup = fields.popup.control.value;
      if (popup.trim()) out.popupLink = popup;
      out.weblink = fields.web.control.value;
      out.couponLink = fields.coupon.control.value;
      out.tel = fields.tel.control.value;
      // Keys the form has no field for stay as they were.
      for (const [key, value] of Object.entries(record)) if (!(key in KEY_FIELDS) && !(key in out)) out[key] = value;
      return out;
    }

    const check = debounce(async () => {
      const text = JSON.stringify(build(), null, 2);
      preview.textContent = text;
      let result;
      try {
        result = await api('POST', '/records/check', {record: text});
      } catch (e) {
        summary.replaceChildren(el('p', {class: 'error', text: 'The record could not be checked: ' + e.message}));
        return;
      }
      if (JSON.stringify(build(), null, 2) !== text) return;  // typed on meanwhile: a newer check follows
      const newKind = result.kind;
      for (const box of Object.values(fields)) { box.problem(''); box.caution(''); }
      const general = [];
      for (const p of result.errors) {
        const box = document.querySelector('[data-field="' + KEY_FIELDS[p.key] + '"]');
        if (box && box.problem && !box.classList.contains('invalid')) box.problem(p.message);
        else if (!box) general.push(p.message);
      }
      for (const p of result.warnings) {
        const box = document.querySelector('[data-field="' + KEY_FIELDS[p.key] + '"]');
        if (box && box.caution) box.caution(p.message);
        else general.push(p.message);
      }
      kindNote.textContent = {none: 'No content: the target shows nothing.', bundle: 'The app loads this as a 3D content bundle.',
        video: 'The app plays this as a video.', image: 'The app shows this as a picture.'}[newKind] || '';
      reads.replaceChildren(...Object.entries(result.reads).flatMap(([k, v]) => [el('dt', {text: k}), el('dd', {text: v || '(empty)'})]));
      summary.replaceChildren(result.ok
        ? el('p', {class: 'ok', text: 'The app reads this record without a problem.'})
        : el('p', {class: 'error', text: result.errors.length === 1 ? '1 problem to fix.' : result.errors.length + ' problems to fix.'}),
        ...general.map((m) => el('p', {class: 'warning', text: m})));
      state = {ok: result.ok, text};
      if (newKind !== kind) {
        kind = newKind;
        show();
        check();
      }
      onState(state);
    }, 200);

    function show() {
      videoBox.hidden = kind !== 'video';
      sizeBox.hidden = kind !== 'bundle';
    }
    function changed() {
      // A "change" that follows the typing (the field losing focus to the save button) changes
      // nothing; disabling the button then would swallow the click that caused it.
      if (JSON.stringify(build(), null, 2) === state.text && kind) return;
      onState({ok: false, text: state.text, pending: true});
      check();
    }

    const form = el('div', {class: 'record-form'},
      el('fieldset', {}, el('legend', {text: 'Content'}), fields.url, kindNote, sizeBox),
      videoBox,
      el('fieldset', {}, el('legend', {text: 'Placement on the target'}),
        el('div', {class: 'row'}, fields.tx, fields.ty, fields.tz),
        el('div', {class: 'row'}, fields.rx, fields.ry, fields.rz),
        el('div', {class: 'row'}, fields.scale, fields.animation)),
      el('fieldset', {}, el('legend', {text: 'Links'}), fields.popup, fields.web, fields.coupon, fields.tel),
      summary,
      el('details', {open: true}, el('summary', {text: 'The record as JSON'}), preview),
      el('details', {}, el('summary', {text: 'What the app reads'}), reads));
    form.addEventListener('input', changed);
    form.addEventListener('change', changed);
    // The kind decides which fields count, so the first check runs at once.
    kind = initial && initial.bundleAndroid ? '' : 'none';
    show();
    check();
    form.current = () => state;
    form.stop = () => check.cancel();
    return form;
  }

  // ---- pages -------------------------------------------------------------------------------------

  function page(title, ...children) {
    document.title = title + ' · QIRO studio';
    main.replaceChildren(el('h1', {text: title}), ...children);
  }
  function failed(e) {
    main.append(el('p', {class: 'error', role: 'alert', text: e.message}));
  }

  async function homePage() {
    page('Campaign');
    const [targets, content, news, versions] = await Promise.allSettled([
      api('GET', '/targets'), api('GET', '/content'), api('GET', '/announcements'), api('GET', '/versions')]);
    const count = (r, key) => (r.status === 'fulfilled' ? r.value[key].length : '–');
    const android = versions.status === 'fulfilled' ? (versions.value.versions.Android || 'none set') : '–';
    main.append(el('div', {class: 'cards'},
      el('a', {class: 'card', href: root + '/targets'}, el('strong', {text: count(targets, 'targets')}), 'targets'),
      el('a', {class: 'card', href: root + '/content'}, el('strong', {text: count(content, 'content')}), 'content files'),
      el('a', {class: 'card', href: root + '/announcements'}, el('strong', {text: count(news, 'announcements')}), 'announcements'),
      el('a', {class: 'card', href: root + '/versions'}, el('strong', {text: android}), 'minimum Android version')));
    if (targets.status === 'rejected') main.append(el('p', {class: 'warning', text: targets.reason.message}));
  }

  // Targets -----------------------------------------------------------------------------------------

  async function targetsPage() {
    page('Targets', el('div', {class: 'toolbar'}, link('/targets/new', 'Add a target', {class: 'button', id: 'add-target'})));
    let list;
    try {
      list = (await api('GET', '/targets')).targets;
    } catch (e) {
      return failed(e);
    }
    if (!list.length) return main.append(el('p', {class: 'muted', text: 'No targets yet. Add the first print.'}));
    main.append(el('div', {class: 'table-wrap'}, el('table', {id: 'targets'},
      el('thead', {}, el('tr', {}, el('th', {text: 'Picture'}), el('th', {text: 'Name'}), el('th', {text: 'Rating'}), el('th', {class: 'hide-narrow', text: 'Printed width'}), el('th', {class: 'hide-narrow', text: 'Changed'}))),
      el('tbody', {}, ...list.map((t) => el('tr', {},
        el('td', {}, el('img', {class: 'thumb', src: root + '/api/targets/' + encodeURIComponent(t.id) + '/image', alt: '', loading: 'lazy'})),
        el('td', {class: 'break'}, link('/targets/' + encodeURIComponent(t.id), t.name)),
        el('td', {}, stars(t.rating)),
        el('td', {class: 'hide-narrow', text: t.widthM ? (t.widthM * 100).toFixed(1) + ' cm' : '–'}),
        el('td', {class: 'hide-narrow', text: t.updatedOn})))))));
  }

  async function newTargetPage() {
    page('Add a target', el('p', {class: 'lead', text: 'Upload the print as it will be printed, see how well it will be recognised, then say what it shows.'}));
    const uploads = await api('GET', '/content').then((r) => r.content).catch(() => []);
    let picture = null;
    let objectUrl = null;
    const pictureBox = el('div', {id: 'target-picture'});
    const pictureError = el('p', {class: 'error', id: 'picture-error', role: 'alert', hidden: true});
    const name = field('t-name', 'Name', el('input', {autocomplete: 'off', maxlength: '64'}), 'How the target is known in the studio and in the app.');
    const width = field('t-width', 'Printed width (cm)', el('input', {inputmode: 'decimal', value: '21'}), 'The width of the print, for the size of the content on it.');
    const save = el('button', {type: 'submit', id: 'save-target', disabled: true, text: 'Add the target'});
    const saveError = el('p', {class: 'error', id: 'save-error', role: 'alert', hidden: true});
    let recordState = {ok: false};
    const refresh = () => { save.disabled = !(picture && recordState.ok && !recordState.pending && name.control.value.trim()); };
    const record = recordForm(null, uploads, (s) => { recordState = s; refresh(); });
    name.control.addEventListener('input', () => { name.problem(name.control.value.trim() ? '' : 'A target needs a name.'); refresh(); });

    async function takePicture(files) {
      const file = files[0];
      pictureError.hidden = true;
      if (!/\.(png|jpe?g)$/i.test(file.name)) {
        pictureError.textContent = 'A target is a PNG or JPEG picture.';
        pictureError.hidden = false;
        return;
      }
      const form = new FormData();
      form.append('image', file);
      pictureBox.replaceChildren(el('p', {class: 'muted', text: 'Rating the picture…'}));
      try {
        const rating = await upload('/targets/rate', form);
        picture = file;
        if (objectUrl) URL.revokeObjectURL(objectUrl);
        objectUrl = URL.createObjectURL(file);
        pictureBox.replaceChildren(pictureWithPoints(objectUrl, rating, 'The print with its feature points'), ratingBlock(rating));
        if (!name.control.value) name.control.value = file.name.replace(/\.[^.]*$/, '');
      } catch (e) {
        picture = null;
        pictureBox.replaceChildren();
        pictureError.textContent = e.message;
        pictureError.hidden = false;
      }
      refresh();
    }

    const form = el('form', {id: 'target-form', novalidate: true},
      el('div', {class: 'grid'},
        el('section', {class: 'panel'}, el('h2', {text: 'The print'}),
          dropZone('t-image', 'Drop the print here, or press to choose a PNG or JPEG file.', 'image/png,image/jpeg', false, takePicture),
          pictureError, pictureBox, name, width),
        el('section', {class: 'panel'}, el('h2', {text: 'What it shows'}), record)),
      saveError, save);
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (save.disabled) return;
      saveError.hidden = true;
      const body = new FormData();
      body.append('image', picture);
      body.append('name', name.control.value.trim());
      body.append('widthCm', width.control.value.trim());
      body.append('metadata', record.current().text);
      save.disabled = true;
      try {
        const added = await upload('/targets', body);
        say('Target added: it is recognised within seconds.');
        go(root + '/targets/' + encodeURIComponent(added.id));
      } catch (e) {
        saveError.textContent = e.message;
        saveError.hidden = false;
        refresh();
      }
    });
    main.append(form);
    leaving = () => { record.stop(); if (objectUrl) URL.revokeObjectURL(objectUrl); };
  }

  async function targetPage(id) {
    let target;
    try {
      target = await api('GET', '/targets/' + encodeURIComponent(id));
    } catch (e) {
      page('Target');
      return failed(e);
    }
    page(target.name);
    const [uploads, rating] = await Promise.all([
      api('GET', '/content').then((r) => r.content).catch(() => []),
      api('GET', '/targets/' + encodeURIComponent(id) + '/rating').catch(() => null)]);
    let initial = {};
    try { initial = target.metadata ? JSON.parse(target.metadata) : {}; } catch (e) { initial = {}; }
    if (typeof initial !== 'object' || initial === null || Array.isArray(initial)) initial = {};
    const save = el('button', {type: 'submit', id: 'save-record', disabled: true, text: 'Save the record'});
    const saveError = el('p', {class: 'error', role: 'alert', hidden: true});
    let state = {ok: false};
    const record = recordForm(initial, uploads, (s) => { state = s; save.disabled = !(s.ok && !s.pending); });
    const form = el('form', {novalidate: true}, record, saveError, save);
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (!state.ok) return;
      saveError.hidden = true;
      try {
        await api('PUT', '/targets/' + encodeURIComponent(id) + '/metadata', {metadata: state.text});
        say('Record saved: scans from now on get it.');
      } catch (e) {
        saveError.textContent = e.message;
        saveError.hidden = false;
      }
    });
    const remove = el('button', {type: 'button', class: 'danger', text: 'Remove the target', onclick: async () => {
      if (!confirm('Remove "' + target.name + '"? The app stops recognising it.')) return;
      try {
        await api('DELETE', '/targets/' + encodeURIComponent(id));
        say('Target removed.', async () => {
          await api('POST', '/targets/' + encodeURIComponent(id) + '/restore', {});
          say('Target restored: it is recognised again within seconds.');
          go(root + '/targets/' + encodeURIComponent(id));
        });
        go(root + '/targets');
      } catch (e) { say(e.message); }
    }});
    const image = root + '/api/targets/' + encodeURIComponent(id) + '/image';
    const chart = el('div', {id: 'target-scans'}, el('p', {class: 'muted', text: 'Loading scans…'}));
    main.append(el('div', {class: 'grid'},
      el('section', {class: 'panel'}, el('h2', {text: 'The print'}),
        pictureWithPoints(image, rating, 'The print with its feature points'),
        rating ? ratingBlock(rating) : el('p', {class: 'muted', text: 'No rating.'}),
        el('p', {class: 'muted', text: (target.widthM ? 'Printed ' + (target.widthM * 100).toFixed(1) + ' cm wide · ' : '') + target.width + ' × ' + target.height + ' pixels · id ' + target.id}),
        el('h2', {text: 'Scans, last 30 days'}), chart, remove),
      el('section', {class: 'panel'}, el('h2', {text: 'What it shows'}), form)));
    leaving = () => record.stop();
    try {
      const scans = await api('GET', '/scans');
      chart.replaceChildren(scanChart(scans, id));
    } catch (e) {
      chart.replaceChildren(el('p', {class: 'muted', text: e.message}));
    }
  }

  // Scans --------------------------------------------------------------------------------------------

  function days(from, to) {
    const out = [];
    for (let d = new Date(from + 'T00:00:00Z'); d <= new Date(to + 'T00:00:00Z'); d.setUTCDate(d.getUTCDate() + 1)) {
      out.push(d.toISOString().slice(0, 10));
    }
    return out;
  }

  // Bars per day: every query that found this target (results) over the queries of the day.
  function scanChart(scans, id) {
    const list = days(scans.from, scans.to);
    const results = new Map(list.map((d) => [d, 0]));
    for (const c of scans.counts) if (c.targetId === id && results.has(c.day)) results.set(c.day, results.get(c.day) + c.results);
    const max = Math.max(1, ...results.values());
    const w = 600, h = 160, pad = 24, bw = (w - pad) / list.length;
    const total = [...results.values()].reduce((a, b) => a + b, 0);
    const chart = svg('svg', {class: 'chart', viewBox: '0 0 ' + w + ' ' + (h + 20), role: 'img', 'aria-label': total + ' recognitions in ' + list.length + ' days'},
      svg('text', {x: 0, y: 10}, String(max)),
      ...list.map((d, i) => {
        const v = results.get(d);
        const bh = (v / max) * (h - 16);
        return svg('rect', {class: 'bar-r', x: pad + i * bw + 1, y: h - bh, width: Math.max(1, bw - 2), height: bh}, svg('title', {}, d + ': ' + v));
      }),
      svg('text', {x: pad, y: h + 14}, list[0]), svg('text', {x: w - 60, y: h + 14}, list[list.length - 1]));
    return el('div', {}, chart, el('p', {class: 'muted', text: total + ' recognitions of this target from ' + scans.from + ' to ' + scans.to + '.'}));
  }

  // The campaign's searches (bars behind) and recognitions (bars in front) per day.
  function campaignChart(list, perDay) {
    const max = Math.max(1, ...list.map((d) => perDay.get(d).queries));
    const w = 600, h = 160, pad = 24, bw = (w - pad) / list.length;
    const bar = (cls, i, v, d, what) => {
      const bh = (v / max) * (h - 16);
      return svg('rect', {class: cls, x: pad + i * bw + 1, y: h - bh, width: Math.max(1, bw - 2), height: bh}, svg('title', {}, d + ': ' + v + ' ' + what));
    };
    const searches = list.reduce((a, d) => a + perDay.get(d).queries, 0);
    const found = list.reduce((a, d) => a + perDay.get(d).results, 0);
    return el('div', {},
      svg('svg', {class: 'chart', viewBox: '0 0 ' + w + ' ' + (h + 20), role: 'img', 'aria-label': searches + ' camera searches and ' + found + ' recognitions in ' + list.length + ' days'},
        svg('text', {x: 0, y: 10}, String(max)),
        ...list.map((d, i) => bar('bar-q', i, perDay.get(d).queries, d, 'searches')),
        ...list.map((d, i) => bar('bar-r', i, perDay.get(d).results, d, 'recognitions')),
        svg('text', {x: pad, y: h + 14}, list[0]), svg('text', {x: w - 60, y: h + 14}, list[list.length - 1])),
      el('p', {class: 'legend'}, el('span', {}, el('i', {class: 'key-q'}), 'camera searches'), el('span', {}, el('i', {class: 'key-r'}), 'recognitions')));
  }

  async function scansPage() {
    page('Scans');
    const asked = new URLSearchParams(location.search);
    const query = new URLSearchParams();
    for (const key of ['from', 'to']) if (asked.get(key)) query.set(key, asked.get(key));
    let scans;
    try {
      scans = await api('GET', '/scans' + (query.toString() ? '?' + query : ''));
    } catch (e) {
      main.append(rangeForm(asked.get('from') || '', asked.get('to') || ''));
      return failed(e);
    }
    main.append(rangeForm(scans.from, scans.to));
    const list = days(scans.from, scans.to);
    const perDay = new Map(list.map((d) => [d, {queries: 0, results: 0, best: null}]));
    const totals = new Map();
    for (const c of scans.counts) {
      const day = perDay.get(c.day);
      if (!c.targetId) {
        if (day) { day.queries += c.queries; day.results += c.results; }
        continue;
      }
      const t = totals.get(c.targetId) || {results: 0, days: new Set()};
      t.results += c.results;
      t.days.add(c.day);
      totals.set(c.targetId, t);
      if (day && (!day.best || c.results > day.best.results)) day.best = c;
    }
    const queries = list.reduce((a, d) => a + perDay.get(d).queries, 0);
    const found = list.reduce((a, d) => a + perDay.get(d).results, 0);
    const share = (part, whole) => (whole ? Math.round((100 * part) / whole) + '%' : '–');
    const nameOf = (id) => scans.names[id] || id + ' (removed)';
    main.append(el('p', {class: 'lead', id: 'scans-summary', text: scans.from + ' to ' + scans.to + ': ' + queries + ' camera searches, ' + found + ' recognitions (' + share(found, queries) + ').'}));

    main.append(el('section', {class: 'panel'}, el('h2', {text: 'The campaign'}), campaignChart(list, perDay),
      queries ? el('div', {class: 'table-wrap'}, el('table', {id: 'campaign'},
        el('thead', {}, el('tr', {}, el('th', {text: 'Day'}), el('th', {class: 'num', text: 'Searches'}), el('th', {class: 'num', text: 'Recognitions'}), el('th', {class: 'num hide-narrow', text: 'Recognised'}), el('th', {class: 'hide-narrow', text: 'Most found'}))),
        el('tbody', {}, ...list.filter((d) => perDay.get(d).queries).reverse().map((d) => {
          const v = perDay.get(d);
          return el('tr', {}, el('td', {text: d}), el('td', {class: 'num', text: v.queries}), el('td', {class: 'num', text: v.results}),
            el('td', {class: 'num hide-narrow', text: share(v.results, v.queries)}),
            el('td', {class: 'break hide-narrow', text: v.best ? nameOf(v.best.targetId) : '–'}));
        }))))
        : el('p', {class: 'muted', text: 'No camera searches in these days.'})));

    // Every target of the folder, and targets removed since that still have scans in the range.
    const ids = [...new Set([...Object.keys(scans.names), ...totals.keys()])];
    main.append(el('section', {class: 'panel'}, el('h2', {text: 'Per target'}),
      ids.length ? el('div', {class: 'table-wrap'}, el('table', {id: 'scans'},
        el('thead', {}, el('tr', {}, el('th', {text: 'Target'}), el('th', {class: 'num', text: 'Recognitions'}), el('th', {class: 'num', text: 'Days with scans'}), el('th', {class: 'num', text: 'Share'}))),
        el('tbody', {}, ...ids.map((id) => {
          const t = totals.get(id) || {results: 0, days: new Set()};
          return el('tr', {}, el('td', {class: 'break'}, scans.names[id] ? link('/targets/' + encodeURIComponent(id), scans.names[id]) : nameOf(id)),
            el('td', {class: 'num', text: t.results}), el('td', {class: 'num', text: t.days.size}),
            el('td', {class: 'num', text: share(t.results, found)}));
        }))))
        : el('p', {class: 'muted', text: 'No targets yet.'})));
    for (const id of ids) {
      main.append(el('section', {class: 'panel'}, el('h2', {}, scans.names[id] ? link('/targets/' + encodeURIComponent(id), scans.names[id]) : nameOf(id)), scanChart(scans, id)));
    }
  }

  // The days shown, in the page's address so a range can be bookmarked and shared.
  function rangeForm(from, to) {
    const first = field('s-from', 'From', el('input', {type: 'date', value: from}));
    const last = field('s-to', 'To', el('input', {type: 'date', value: to}));
    const form = el('form', {class: 'toolbar range', id: 'scan-range'}, first, last, el('button', {type: 'submit', text: 'Show'}));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const q = new URLSearchParams();
      if (first.control.value) q.set('from', first.control.value);
      if (last.control.value) q.set('to', last.control.value);
      go(root + '/scans' + (q.toString() ? '?' + q : ''));
    });
    return form;
  }

  // Content ------------------------------------------------------------------------------------------

  async function contentPage() {
    page('Content', el('p', {class: 'lead', text: 'Bundles (.glb), videos (.mp4, .3g2) and pictures (.png, .jpg) that records and announcements point to.'}));
    const status = el('div', {id: 'upload-status', role: 'status'});
    const list = el('div', {id: 'content-list'});
    async function reload() {
      let items;
      try {
        items = (await api('GET', '/content')).content;
      } catch (e) {
        list.replaceChildren(el('p', {class: 'error', text: e.message}));
        return;
      }
      if (!items.length) return list.replaceChildren(el('p', {class: 'muted', text: 'Nothing uploaded yet.'}));
      list.replaceChildren(el('div', {class: 'table-wrap'}, el('table', {id: 'content'},
        el('thead', {}, el('tr', {}, el('th', {text: 'Preview'}), el('th', {text: 'File'}), el('th', {class: 'hide-narrow', text: 'Kind'}), el('th', {class: 'num', text: 'Size'}), el('th', {text: ''}))),
        el('tbody', {}, ...items.map((f) => el('tr', {},
          el('td', {}, f.kind === 'image' ? el('img', {class: 'thumb', src: f.url, alt: ''}) : el('span', {class: 'tag', text: f.kind})),
          el('td', {class: 'break'}, el('a', {href: f.url, text: f.name}), el('br'), el('span', {class: 'muted hide-narrow', text: f.url})),
          el('td', {class: 'hide-narrow', text: f.kind}),
          el('td', {class: 'num', text: bytes(f.size)}),
          el('td', {}, el('button', {type: 'button', class: 'danger', 'aria-label': 'Remove ' + f.name, text: 'Remove', onclick: async () => {
            try {
              await api('POST', '/content/remove', {path: f.path});
              reload();
              say('Removed ' + f.name + '.', async () => { await api('POST', '/content/restore', {path: f.path}); reload(); });
            } catch (e) { say(e.message); }
          }}))))))));
    }
    async function send(files) {
      for (const file of files) {
        const bar = el('span');
        const line = el('div', {class: 'upload'}, el('span', {text: file.name + ' '}), el('div', {class: 'progress'}, bar));
        status.append(line);
        const form = new FormData();
        form.append('file', file);
        try {
          const stored = await upload('/content', form, (p) => { bar.style.width = Math.round(p * 100) + '%'; });
          line.replaceChildren(el('p', {class: 'ok', text: 'Uploaded ' + stored.name + ' (' + bytes(stored.size) + ').'}));
        } catch (e) {
          line.replaceChildren(el('p', {class: 'error', role: 'alert', text: file.name + ': ' + e.message}));
        }
      }
      reload();
    }
    main.append(dropZone('c-file', 'Drop files here, or press to choose them.', '.glb,.mp4,.3g2,.png,.jpg,.jpeg', true, send), status, list);
    reload();
  }

  // Announcements ------------------------------------------------------------------------------------

  function rowPreview(title, text, thumbnail) {
    return el('div', {class: 'row-preview', id: 'row-preview', 'aria-label': 'The row as the app shows it'},
      el('div', {class: 'app-row'},
        thumbnail ? el('img', {class: 'app-thumb', src: thumbnail, alt: ''}) : el('div', {class: 'app-thumb'}),
        el('div', {class: 'app-title', text: title || ''}),
        el('div', {class: 'app-text', text: text || ''})));
  }

  async function announcementsPage() {
    page('Announcements', el('div', {class: 'toolbar'}, link('/announcements/new', 'Add an announcement', {class: 'button', id: 'add-announcement'})),
      el('p', {class: 'lead', text: 'The app lists published announcements, newest first.'}));
    const list = el('div', {id: 'announcement-list'});
    main.append(list);
    async function reload() {
      let items;
      try {
        items = (await api('GET', '/announcements')).announcements;
      } catch (e) {
        return list.replaceChildren(el('p', {class: 'error', text: e.message}));
      }
      if (!items.length) return list.replaceChildren(el('p', {class: 'muted', text: 'No announcements yet.'}));
      list.replaceChildren(el('div', {class: 'table-wrap'}, el('table', {id: 'announcements'},
        el('thead', {}, el('tr', {}, el('th', {text: 'Title'}), el('th', {text: 'State'}), el('th', {class: 'hide-narrow', text: 'Created (UTC)'}), el('th', {text: ''}))),
        el('tbody', {}, ...items.map((a) => el('tr', {'data-id': a.id},
          el('td', {class: 'break'}, link('/announcements/' + a.id, a.title || '(no title)')),
          el('td', {}, el('span', {class: a.published ? 'tag live' : 'tag', text: a.published ? 'published' : 'draft'})),
          el('td', {class: 'hide-narrow', text: a.created_on}),
          el('td', {class: 'inline'},
            el('button', {type: 'button', class: 'quiet', 'data-action': 'publish', text: a.published ? 'Unpublish' : 'Publish', onclick: async () => {
              try {
                await api('POST', '/announcements/' + a.id + '/publish', {published: !a.published});
                say(a.published ? 'Unpublished.' : 'Published: the app lists it on its next refresh.');
                reload();
              } catch (e) { say(e.message); }
            }}),
            el('button', {type: 'button', class: 'danger', text: 'Remove', 'aria-label': 'Remove ' + (a.title || 'announcement'), onclick: async () => {
              try {
                await api('DELETE', '/announcements/' + a.id);
                reload();
                say('Removed "' + (a.title || '') + '".', async () => { await api('POST', '/announcements/' + a.id + '/restore'); reload(); });
              } catch (e) { say(e.message); }
            }}))))))));
    }
    reload();
  }

  async function announcementPage(id) {
    const isNew = id === 'new';
    let item = {title: '', content: '', thumbnail: null, contentImage: null, published: 0};
    if (!isNew) {
      try {
        item = await api('GET', '/announcements/' + encodeURIComponent(id));
      } catch (e) {
        page('Announcement');
        return failed(e);
      }
    }
    page(isNew ? 'Add an announcement' : 'Edit the announcement');
    const title = field('a-title', 'Title', el('input', {value: item.title || '', maxlength: '500'}));
    const content = field('a-content', 'Text', el('textarea', {rows: '6'}, item.content || ''));
    const thumb = field('a-thumbnail', 'Thumbnail URL', el('input', {value: item.thumbnail || '', inputmode: 'url'}), 'The small picture of the list row.');
    const image = field('a-image', 'Content image URL', el('input', {value: item.contentImage || '', inputmode: 'url'}), 'The large picture of the detail view.');
    const published = el('input', {type: 'checkbox', id: 'a-published', checked: !!item.published});
    const preview = el('div', {id: 'a-preview'});
    const bigPreview = el('div', {id: 'a-image-preview'});
    const saveError = el('p', {class: 'error', role: 'alert', hidden: true});
    const save = el('button', {type: 'submit', id: 'save-announcement', text: isNew ? 'Add' : 'Save'});
    const isUrl = (v) => /^https?:\/\/[^\s/?#]+/.test(v);
    function redraw() {
      preview.replaceChildren(rowPreview(title.control.value, content.control.value, isUrl(thumb.control.value) ? thumb.control.value : null));
      bigPreview.replaceChildren(isUrl(image.control.value) ? el('img', {src: image.control.value, alt: 'The content image'}) : el('p', {class: 'muted', text: 'No content image.'}));
    }
    function validate() {
      title.problem(title.control.value.trim() ? '' : 'An announcement needs a title.');
      for (const f of [thumb, image]) f.problem(!f.control.value || isUrl(f.control.value) ? '' : 'A web address: http:// or https://');
      return title.control.value.trim() && [thumb, image].every((f) => !f.control.value || isUrl(f.control.value));
    }
    const uploadInto = (target, label) => dropZone(target.control.id + '-file', label, 'image/png,image/jpeg', false, async (files) => {
      const form = new FormData();
      form.append('file', files[0]);
      form.append('kind', 'image');
      try {
        const stored = await upload('/content', form);
        target.control.value = stored.url;
        target.problem('');
        redraw();
      } catch (e) { target.problem(e.message); }
    });
    const form = el('form', {id: 'announcement-form', novalidate: true},
      el('div', {class: 'grid'},
        el('section', {class: 'panel'}, title, content, thumb, uploadInto(thumb, 'Drop a thumbnail picture here, or press to choose one.'),
          image, uploadInto(image, 'Drop the content image here, or press to choose one.'),
          el('div', {class: 'field'}, el('label', {class: 'check', for: 'a-published'}, published, 'Published (the app lists it)'))),
        el('section', {class: 'panel'}, el('h2', {text: 'In the app'}), preview, el('h3', {text: 'Content image'}), bigPreview)),
      saveError, save);
    form.addEventListener('input', () => { redraw(); if (form.dataset.tried) validate(); });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      form.dataset.tried = '1';
      if (!validate()) return form.querySelector('.invalid input, .invalid textarea').focus();
      saveError.hidden = true;
      const body = {title: title.control.value.trim(), content: content.control.value, thumbnail: thumb.control.value || null,
        contentImage: image.control.value || null, published: published.checked ? 1 : 0};
      try {
        const saved = isNew ? await api('POST', '/announcements', body) : await api('PUT', '/announcements/' + item.id, body);
        say(isNew ? 'Announcement added.' : 'Saved.');
        go(root + '/announcements/' + saved.id, true);
      } catch (e) {
        saveError.textContent = e.message;
        saveError.hidden = false;
      }
    });
    main.append(form);
    redraw();
  }

  // Versions -----------------------------------------------------------------------------------------

  async function versionsPage() {
    page('Minimum versions', el('p', {class: 'lead', text: 'An installed app older than its platform\'s minimum version asks the user to update. The app reads "Android" on every platform.'}));
    const list = el('div', {id: 'versions-list'});
    const platform = field('v-platform', 'Platform', el('input', {value: 'Android', maxlength: '32'}));
    const version = field('v-version', 'Minimum version', el('input', {placeholder: '1.2.0', inputmode: 'decimal'}), 'Numbers separated by dots.');
    const form = el('form', {id: 'version-form', class: 'panel', novalidate: true}, el('div', {class: 'row'}, platform, version), el('button', {type: 'submit', text: 'Set'}));
    async function reload() {
      const versions = (await api('GET', '/versions')).versions;
      const rows = Object.entries(versions);
      list.replaceChildren(rows.length ? el('div', {class: 'table-wrap'}, el('table', {id: 'versions'},
        el('thead', {}, el('tr', {}, el('th', {text: 'Platform'}), el('th', {text: 'Minimum version'}))),
        el('tbody', {}, ...rows.map(([p, v]) => el('tr', {}, el('td', {text: p}), el('td', {text: v}))))))
        : el('p', {class: 'muted', text: 'None set: every installed app counts as up to date.'}));
    }
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const p = platform.control.value.trim();
      const v = version.control.value.trim();
      platform.problem(/^[A-Za-z0-9_-]{1,32}$/.test(p) ? '' : '1 to 32 letters, digits, _ or -.');
      version.problem(/^\d{1,9}(\.\d{1,9})*$/.test(v) ? '' : 'Numbers separated by dots, e.g. 1.2.0.');
      if (form.querySelector('.invalid')) return form.querySelector('.invalid input').focus();
      try {
        await api('PUT', '/versions/' + encodeURIComponent(p), {version: v});
        say('The minimum version of ' + p + ' is ' + v + '.');
        reload();
      } catch (e) { version.problem(e.message); }
    });
    main.append(list, form);
    reload().catch(failed);
  }

  async function activityPage() {
    page('Activity', el('p', {class: 'lead', text: 'Every change made in the studio, with who made it.'}));
    try {
      const items = (await api('GET', '/activity')).activity;
      main.append(el('div', {class: 'table-wrap'}, el('table', {id: 'activity'},
        el('thead', {}, el('tr', {}, el('th', {text: 'When (UTC)'}), el('th', {text: 'Who'}), el('th', {text: 'What'}))),
        el('tbody', {}, ...items.map((e) => el('tr', {}, el('td', {text: e.at}), el('td', {text: e.user}), el('td', {class: 'break', text: e.action + (e.detail ? ' ' + e.detail : '')})))))));
    } catch (e) { failed(e); }
  }

  // ---- routing -------------------------------------------------------------------------------------

  function route(path) {
    const bare = path.split('?')[0];
    const rest = bare.startsWith(root) ? bare.slice(root.length) : bare;
    const parts = rest.split('/').filter(Boolean).map(decodeURIComponent);
    const area = parts[0] || '';
    for (const a of document.querySelectorAll('.nav a')) {
      if (a.dataset.area === area) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    if (!area) return homePage();
    if (area === 'targets' && parts.length === 1) return targetsPage();
    if (area === 'targets' && parts[1] === 'new') return newTargetPage();
    if (area === 'targets') return targetPage(parts[1]);
    if (area === 'content') return contentPage();
    if (area === 'announcements' && parts.length === 1) return announcementsPage();
    if (area === 'announcements') return announcementPage(parts[1]);
    if (area === 'versions') return versionsPage();
    if (area === 'scans') return scansPage();
    if (area === 'activity') return activityPage();
    page('Not found');
  }

  async function show(path) {
    if (leaving) { leaving(); leaving = null; }
    main.replaceChildren(el('p', {class: 'loading', text: 'Loading…'}));
    try {
      await route(path);
    } catch (e) {
      failed(e);
    }
    main.dataset.ready = path;
  }

  function go(path, replace) {
    if (replace) history.replaceState(null, '', path);
    else history.pushState(null, '', path);
    show(path).then(() => main.focus({preventScroll: true}));
    window.scrollTo(0, 0);
  }

  document.addEventListener('click', (event) => {
    const a = event.target.closest('a');
    if (!a || a.target || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
    const url = new URL(a.href, location.href);
    if (url.origin !== location.origin || !url.pathname.startsWith(root + '/') || url.pathname.startsWith(root + '/api/')) return;
    event.preventDefault();
    go(url.pathname + url.search);
  });
  window.addEventListener('popstate', () => show(location.pathname + location.search));

  document.getElementById('signout').addEventListener('click', async () => {
    try { await api('POST', '/signout'); } catch (e) { /* signed out either way */ }
    location.assign(root + '/signin');
  });

  (async function start() {
    try {
      const session = await api('GET', '/session');
      csrf = session.csrf;
      user = session.user;
      maxUpload = session.maxUploadBytes || Infinity;
      document.getElementById('who').textContent = user;
    } catch (e) {
      return;
    }
    show(location.pathname + location.search);
  })();
})();
