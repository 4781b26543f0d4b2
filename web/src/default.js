// The web manager: status, remotes, settings, log, connecting a phone and server control, all through the
// server's system API (/system/...). One page, a view per location hash (#/status, #/remotes, ...).
(function () {
  'use strict';

  // ---------------------------------------------------------------- helpers

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'class') node.className = value;
      else if (name === 'text') node.textContent = value;
      else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else if (name === 'dataset') Object.assign(node.dataset, value);
      else node.setAttribute(name, value === true ? '' : value);
    }
    for (const child of children.flat(Infinity)) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }
  const icon = (name) => el('i', { class: 'fa fa-' + name, 'aria-hidden': 'true' });

  function note(text, kind) {
    const n = el('div', { class: 'note ' + (kind || ''), role: 'status' }, text);
    document.getElementById('toasts').append(n);
    setTimeout(() => n.remove(), kind === 'error' ? 7000 : 3500);
  }

  function card(title, iconName, body, extra) {
    return el('div', { class: 'card h-100' },
      el('div', { class: 'card-header d-flex align-items-center gap-2' }, icon(iconName), title, extra || null),
      el('div', { class: 'card-body' }, body));
  }

  function kv(pairs) {
    return el('dl', { class: 'kv' }, pairs.filter(Boolean).map(([k, v]) => [el('dt', {}, k), el('dd', {}, v)]));
  }

  function titleBar(title, ...actions) {
    return el('div', { class: 'page-title' }, el('h1', {}, title), el('div', { class: 'actions' }, actions));
  }

  function button(label, iconName, onclick, cls) {
    return el('button', { type: 'button', class: 'btn btn-sm ' + (cls || 'btn-outline-primary'), onclick },
      iconName ? icon(iconName) : null, iconName ? ' ' : null, label);
  }

  // ---------------------------------------------------------------- the system API

  class ApiError extends Error {}
  let offline = false;

  function setOffline(on, text) {
    offline = on;
    document.getElementById('offline').classList.toggle('d-none', !on);
    if (text) document.getElementById('offline-text').textContent = text;
  }

  async function call(command, options) {
    let response;
    try {
      response = await fetch('/system/' + command, Object.assign({ cache: 'no-store', credentials: 'same-origin' }, options));
    } catch (e) {
      setOffline(true, 'The server does not answer. Retrying…');
      throw new ApiError('the server does not answer');
    }
    if (offline) setOffline(false);
    if (!response.ok) throw new ApiError(response.status + ' ' + response.statusText);
    return response.text();
  }
  const api = {
    text: (command) => call(command),
    json: async (command) => {
      const text = await call(command);
      return text.trim() ? JSON.parse(text) : null;
    },
    postJson: (command, value) => call(command, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value),
    }),
    postText: (command, text) => call(command, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: text }),
  };

  // The settings document, as the server shows it (passwords masked), cached for the views that need it.
  async function loadConfig() { return api.json('config'); }

  function same(a, b) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || Array.isArray(a) !== Array.isArray(b)) return false;
    const ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k) => same(a[k], b[k]));
  }

  function getKey(doc, key) {
    return key.split('.').reduce((v, part) => (v && typeof v === 'object' ? v[part] : undefined), doc);
  }
  function setKey(doc, key, value) {
    const parts = key.split('.');
    let v = doc;
    for (const part of parts.slice(0, -1)) v = (v[part] = v[part] && typeof v[part] === 'object' ? v[part] : {});
    v[parts[parts.length - 1]] = value;
  }

  // ---------------------------------------------------------------- dialogs and server control

  let modal = null;
  function confirmDialog(title, body, okLabel, okClass) {
    return new Promise((resolve) => {
      const root = document.getElementById('dialog');
      document.getElementById('dialog-title').textContent = title;
      const bodyNode = document.getElementById('dialog-body');
      bodyNode.replaceChildren(typeof body === 'string' ? el('p', { class: 'mb-0' }, body) : body);
      const ok = document.getElementById('dialog-ok');
      ok.textContent = okLabel || 'OK';
      ok.className = 'btn ' + (okClass || 'btn-primary');
      let settled = false;
      const settle = (value) => { if (!settled) { settled = true; resolve(value); } };
      // A click while the dialog is still fading in would be ignored by hide(): hide once it is shown.
      const hideWhenShown = () => modal.hide();
      const onOk = () => { settle(true); root.addEventListener('shown.bs.modal', hideWhenShown, { once: true }); modal.hide(); };
      ok.addEventListener('click', onOk, { once: true });
      root.addEventListener('hidden.bs.modal', () => {
        ok.removeEventListener('click', onOk);
        root.removeEventListener('shown.bs.modal', hideWhenShown);
        settle(false);
      }, { once: true });
      modal = modal || new bootstrap.Modal(root);
      modal.show();
    });
  }

  function busy(text) {
    const overlay = el('div', { class: 'busy-overlay', role: 'status' }, icon('circle-o-notch fa-spin'), el('span', {}, text));
    document.body.append(overlay);
    return overlay;
  }

  async function waitForServer(since) {
    // A restarted server answers the status with a new start time, or the same process soon after.
    for (let i = 0; i < 120; ++i) {
      await new Promise((r) => setTimeout(r, 500));
      try {
        const status = await api.json('status');
        if (status && status.running) return true;
      } catch (e) { /* still away */ }
    }
    return false;
  }

  async function restartServer() {
    if (!await confirmDialog('Restart the server?', 'Connected phones are disconnected and reconnect by themselves; running remotes start again.', 'Restart', 'btn-warning')) return;
    await api.text('restart');
    const overlay = busy('Restarting the server…');
    const back = await waitForServer();
    overlay.remove();
    note(back ? 'The server was restarted.' : 'The server did not come back.', back ? 'ok' : 'error');
    route();
  }

  async function stopServer() {
    if (!await confirmDialog('Stop the server?', 'Every connection ends and this page stops answering until Quenlor is started again on the computer.', 'Stop', 'btn-danger')) return;
    await api.text('stop');
    stopRefresh();
    document.getElementById('page').replaceChildren(el('div', { class: 'text-center py-5' },
      el('div', { class: 'display-6 mb-3' }, icon('power-off')),
      el('h2', { class: 'h4' }, 'The server is stopping'),
      el('p', { class: 'muted' }, 'Start Quenlor on the computer again to use this page.')));
  }

  // ---------------------------------------------------------------- views

  let refreshTimer = null;
  function stopRefresh() { if (refreshTimer) clearInterval(refreshTimer); refreshTimer = null; }
  function every(ms, fn) { stopRefresh(); refreshTimer = setInterval(() => { if (!document.hidden) fn(); }, ms); }

  const TRANSPORTS = [
    ['wifi', 'Wi-Fi (TCP and UDP)', 'wifi'], ['http', 'HTTP (web)', 'globe'],
    ['ad', 'Discovery', 'search'], ['bt', 'Bluetooth', 'bluetooth-b'],
  ];

  function stateBadge(state) {
    return el('span', { class: 'state-' + state }, el('span', { class: 'state-dot' }), state || 'unknown');
  }

  function connectionsTable(list) {
    if (!list.length) return el('p', { class: 'muted mb-0', id: 'connections' }, 'No client is connected.');
    return el('div', { class: 'table-responsive' }, el('table', { class: 'table table-sm mb-0', id: 'connections' },
      el('thead', {}, el('tr', {}, ['Client', 'Address', 'User', 'Secure', 'Connected', 'Last active', 'Remotes'].map((t) => el('th', {}, t)))),
      el('tbody', {}, list.map((c) => el('tr', {},
        el('td', {}, c.identity || el('span', { class: 'muted' }, 'unnamed'), el('div', { class: 'mono muted' }, c.id)),
        el('td', {}, c.destination), el('td', {}, c.username || '—'),
        el('td', {}, c.authenticated ? icon('check text-success') : icon('minus muted'), ' ', c.encrypted ? icon('lock') : null),
        el('td', {}, c.started), el('td', {}, c.active), el('td', {}, c.sessions))))));
  }

  function instancesTable(list) {
    if (!list.length) return el('p', { class: 'muted mb-0' }, 'No remote is running.');
    return el('table', { class: 'table table-sm mb-0' },
      el('thead', {}, el('tr', {}, ['Remote', 'Kind', 'Instance'].map((t) => el('th', {}, t)))),
      el('tbody', {}, list.map((i) => el('tr', {}, el('td', {}, i.remote),
        el('td', {}, i.type === 'Shared' ? 'shared' : 'per client'), el('td', { class: 'mono muted' }, i.id)))));
  }

  const views = {};

  views.status = {
    title: 'Status',
    async render(page, sub) {
      const body = el('div', { class: 'row g-3' });
      page.replaceChildren(titleBar('Status', button('Detect network', 'search', async () => {
        await api.text('detect'); note('The network was inspected again.'); fill();
      })), body);
      const fill = async () => {
        const [s, config] = await Promise.all([api.json('status'), loadConfig()]);
        const conns = s.connections || [], insts = s.instances || [];
        const running = s.running;
        body.replaceChildren(
          el('div', { class: 'col-12' }, el('div', { class: 'row g-3' },
            [['Server', running ? 'Running' : 'Stopped', running ? 'text-success' : 'text-danger'],
              ['Uptime', s.started, ''], ['Connections', conns.length, ''], ['Running remotes', insts.length, '']]
              .map(([label, value, cls]) => el('div', { class: 'col-6 col-lg-3' }, el('div', { class: 'card' },
                el('div', { class: 'card-body' }, el('div', { class: 'stat ' + cls, dataset: { stat: label } }, value),
                  el('div', { class: 'stat-label' }, label))))))),
          el('div', { class: 'col-lg-6' }, card('Server', 'server', kv([
            ['Version', el('span', { id: 'version' }, s.version)], ['Machine', s.machine], ['System', s.platform],
            ['Product', s.product], ['Program', el('span', { class: 'mono' }, s.command)],
            ['Input', el('span', {}, s.input ? s.input.mode : '—', s.input && !s.input.available ? el('span', { class: 'badge text-bg-warning ms-2' }, 'not available') : null)],
          ]))),
          el('div', { class: 'col-lg-6' }, card('Transports', 'exchange', el('table', { class: 'table table-sm mb-0', id: 'transports' },
            el('tbody', {}, TRANSPORTS.map(([key, label, ic]) => {
              const t = (s.interfaces || {})[key] || {};
              return el('tr', {}, el('td', {}, icon(ic), ' ', label), el('td', {}, stateBadge(t.status)),
                el('td', { class: 'muted small' }, t.error || ''));
            }))))),
          el('div', { class: 'col-lg-6' }, card('Network', 'sitemap', kv([
            ['LAN address', s.network && s.network.lan.available ? s.network.lan.address : el('span', { class: 'muted' }, 'not found')],
            ['Internet address', s.network && s.network.wan.available ? s.network.wan.address : el('span', { class: 'muted' }, 'not checked')],
            ['Firewall', !s.firewall || !s.firewall.available ? el('span', { class: 'muted' }, 'not inspected')
              : s.firewall.allowed ? 'lets Quenlor through' : el('span', { class: 'text-danger' }, 'may block Quenlor')],
            ['Web port', getKey(config, 'interfaces.http.port')],
            ['Security', getKey(config, 'security.mode')],
          ]))),
          el('div', { class: 'col-lg-6' }, card('Addresses', 'map-marker', el('table', { class: 'table table-sm mb-0', id: 'addresses' },
            el('thead', {}, el('tr', {}, el('th', {}, 'Interface'), el('th', {}, 'Address'), el('th', {}, 'Hardware'))),
            el('tbody', {}, (s.addresses || []).map((a) => el('tr', {}, el('td', {}, a.name),
              el('td', { class: 'mono' }, a.network), el('td', { class: 'mono muted' }, a.physical))))))),
          el('div', { class: 'col-12' }, card('Connections', 'users', connectionsTable(conns))),
          el('div', { class: 'col-12' }, card('Running remotes', 'cogs', instancesTable(insts))),
          el('div', { class: 'col-12', id: 'services' }, card('Online services', 'cloud', servicesList(config.connect || {}))),
        );
        if (sub === 'connect') { document.getElementById('services').scrollIntoView(); sub = null; }
      };
      await fill();
      every(5000, fill);
    },
  };

  function servicesList(connect) {
    const names = Object.keys(connect);
    if (!names.length) return el('p', { class: 'muted mb-0' }, 'No remote has signed in to an online service.');
    return el('ul', { class: 'list-group list-group-flush' }, names.map((name) => el('li', { class: 'list-group-item d-flex align-items-center' },
      el('span', { class: 'me-auto' }, name),
      el('a', { class: 'btn btn-sm btn-outline-danger', href: '/system/disconnect/' + encodeURIComponent(name) }, 'Sign out'))));
  }

  // ---------------------------------------------------------------- remotes

  const PARTS = [
    ['remote', 'Script', 'remote.lua', 'lua'], ['layout', 'Layout', 'layout.xml', 'xml'],
    ['meta', 'Meta', 'meta.prop', 'properties'], ['properties', 'Settings file', 'settings.prop', 'properties'],
  ];

  function remoteIcon(remote) {
    const img = el('img', { class: 'remote-icon', alt: '', src: remote && remote.icon ? 'data:image/png;base64,' + remote.icon : '/img/noicon.png' });
    img.addEventListener('error', () => { img.src = '/img/noicon.png'; }, { once: true });
    return img;
  }

  async function setDisabled(id, disable) {
    const config = await loadConfig();
    const list = (getKey(config, 'loader.disabled') || []).filter((x) => x !== id);
    if (disable) list.push(id);
    await api.postJson('config', { loader: { disabled: list } });
    await api.text('reload');
    note(disable ? id + ' is disabled.' : id + ' is enabled.', 'ok');
  }

  async function installZip(file) {
    if (!/\.zip$/i.test(file.name)) { note('Choose a ZIP file.', 'error'); return; }
    const text = await call('remote/add?file=' + encodeURIComponent(file.name), {
      method: 'POST', headers: { 'Content-Type': 'application/zip' }, body: file,
    });
    const answer = JSON.parse(text);
    note(answer.msg, answer.status === 'success' ? 'ok' : 'error');
    if (answer.status === 'success') route();
  }

  views.remotes = {
    title: 'Remotes',
    async render(page, sub) {
      if (sub) return remoteDetail(page, decodeURIComponent(sub));
      const fileInput = el('input', { type: 'file', accept: '.zip,application/zip', class: 'd-none', id: 'zip-file',
        onchange: (e) => e.target.files[0] && installZip(e.target.files[0]) });
      const drop = el('div', { class: 'drop-zone mb-3', id: 'drop-zone', onclick: () => fileInput.click() },
        icon('upload'), ' Drop a remote\'s ZIP file here, or click to choose one');
      drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
      drop.addEventListener('dragleave', () => drop.classList.remove('over'));
      drop.addEventListener('drop', (e) => { e.preventDefault(); drop.classList.remove('over'); if (e.dataTransfer.files[0]) installZip(e.dataTransfer.files[0]); });
      const filter = el('input', { type: 'search', class: 'form-control form-control-sm', placeholder: 'Find a remote', style: 'width: 14rem' });
      const list = el('div', { class: 'list-group', id: 'remote-list' });
      page.replaceChildren(titleBar('Remotes', filter, button('Reload all', 'refresh', async () => {
        await api.text('reload'); note('The remotes were loaded again.', 'ok'); fill();
      })), drop, fileInput, list);
      let remotes = [], disabled = [];
      const draw = () => {
        const words = filter.value.trim().toLowerCase();
        const match = (r) => !words || [r.name, r.id, r.author, r.description].join(' ').toLowerCase().includes(words);
        const enable = (id) => button('Enable', 'check', async () => { await setDisabled(id, false); fill(); }, 'btn-outline-success');
        const rows = remotes.filter(match).map((r) => {
          const off = disabled.includes(r.id);
          return el('div', { class: 'list-group-item remote-row' + (off ? ' is-disabled' : ''), dataset: { id: r.id } },
            remoteIcon(r),
            el('div', { class: 'info' }, el('a', { class: 'name text-decoration-none', href: '#/remotes/' + encodeURIComponent(r.id) }, r.name || r.id),
              off ? el('span', { class: 'badge text-bg-secondary ms-2' }, 'disabled') : null,
              r.hidden ? el('span', { class: 'badge text-bg-light ms-2' }, 'hidden') : null,
              el('div', { class: 'small muted text-truncate' }, [r.author, r.description].filter(Boolean).join(' · ') || r.id),
              el('div', { class: 'mono muted small' }, r.id)),
            el('div', { class: 'd-flex gap-1 flex-wrap justify-content-end' },
              off ? enable(r.id) : [
                el('a', { class: 'btn btn-sm btn-outline-primary', href: '#/remotes/' + encodeURIComponent(r.id) }, icon('pencil'), ' Edit'),
                button('Reload', 'refresh', async () => { await api.text('reload/' + encodeURIComponent(r.id)); note((r.name || r.id) + ' was reloaded.', 'ok'); }, 'btn-outline-secondary'),
                button('Disable', 'ban', async () => { await setDisabled(r.id, true); fill(); }, 'btn-outline-danger')]));
        });
        // disabled remotes the server has not read at all
        for (const id of disabled.filter((x) => !remotes.some((r) => r.id === x) && (!words || x.toLowerCase().includes(words))))
          rows.push(el('div', { class: 'list-group-item remote-row is-disabled', dataset: { id } }, el('img', { class: 'remote-icon', alt: '', src: '/img/noicon.png' }),
            el('div', { class: 'info' }, el('div', { class: 'name' }, id), el('div', { class: 'small muted' }, 'disabled: not loaded')), enable(id)));
        list.replaceChildren(...(rows.length ? rows : [el('div', { class: 'list-group-item muted' }, 'No remote found.')]));
      };
      const fill = async () => {
        const [r, config] = await Promise.all([api.json('remotes'), loadConfig()]);
        remotes = (r || []).slice().sort((a, b) => (a.name || a.id).localeCompare(b.name || b.id));
        disabled = getKey(config, 'loader.disabled') || [];
        draw();
      };
      filter.addEventListener('input', draw);
      await fill();
    },
  };

  // CodeMirror is large: it is loaded when the first file is opened.
  let codeMirrorLoading = null;
  function loadCodeMirror() {
    if (window.CodeMirror) return Promise.resolve(true);
    if (!codeMirrorLoading) {
      codeMirrorLoading = new Promise((resolve) => {
        document.head.append(el('link', { rel: 'stylesheet', href: '/codemirror/codemirror.css' }));
        const script = el('script', { src: '/codemirror/codemirror-compressed.js' });
        script.onload = () => resolve(true);
        script.onerror = () => resolve(false);
        document.head.append(script);
      });
    }
    return codeMirrorLoading;
  }

  let reopenPart = null;
  async function remoteDetail(page, id) {
    const remotes = await api.json('remotes') || [];
    const remote = remotes.find((r) => r.id === id);
    const header = el('div', { class: 'remote-row mb-3' }, remoteIcon(remote),
      el('div', { class: 'info' }, el('h1', { class: 'h4 mb-0' }, remote ? remote.name : id),
        el('div', { class: 'mono muted small' }, id)),
      el('div', { class: 'd-flex gap-1' },
        el('a', { class: 'btn btn-sm btn-outline-secondary', href: '#/remotes' }, icon('arrow-left'), ' All remotes'),
        button('Reload', 'refresh', async () => { await api.text('reload/' + encodeURIComponent(id)); note('The remote was reloaded.', 'ok'); }, 'btn-outline-secondary')));
    if (!remote) {
      page.replaceChildren(header, el('div', { class: 'alert alert-warning' }, 'This remote is not loaded (disabled, or its files have a problem: see the log).'));
      return;
    }
    // per-remote settings
    const settingsBody = el('div', {});
    const settings = remote.settings || [];
    if (!settings.length) settingsBody.append(el('p', { class: 'muted mb-0' }, 'This remote has no settings.'));
    else {
      const form = el('form', { id: 'remote-settings' }, settings.map((s) => el('div', { class: 'mb-2' },
        el('label', { class: 'form-label small mb-1', for: 'rs-' + s.key }, s.key),
        el('input', { class: 'form-control form-control-sm', id: 'rs-' + s.key, name: s.key, value: s.value }))),
      el('button', { class: 'btn btn-sm btn-primary mt-1', type: 'submit' }, icon('check'), ' Save settings'));
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const values = settings.map((s) => ({ key: s.key, value: form.elements[s.key].value }));
        await api.postJson('remote-settings/' + encodeURIComponent(id), values);
        note('The settings of ' + remote.name + ' were saved.', 'ok');
      });
      settingsBody.append(form);
    }
    // file editor
    const tabs = el('ul', { class: 'nav nav-tabs card-header-tabs file-tabs', role: 'tablist' });
    const editorHost = el('div', { class: 'editor-wrap', id: 'editor' });
    const saveButton = el('button', { type: 'button', class: 'btn btn-sm btn-primary', id: 'save-file', disabled: true }, icon('floppy-o'), ' Save');
    const status = el('span', { class: 'small muted', id: 'file-state' });
    let current = null, editor = null, textarea = null, original = '';
    const value = () => (editor ? editor.getValue() : textarea.value);
    const dirty = () => current && value() !== original;
    const markDirty = () => { saveButton.disabled = !dirty(); status.textContent = current[2] + (dirty() ? ' · changed' : ''); };
    async function open(part) {
      if (dirty() && !await confirmDialog('Leave unsaved changes?', 'The changes to ' + current[2] + ' are lost.', 'Leave', 'btn-warning')) return;
      current = part;
      for (const a of tabs.querySelectorAll('a')) a.classList.toggle('active', a.dataset.part === part[0]);
      const [text, haveCodeMirror] = await Promise.all([api.text('edit/' + encodeURIComponent(id) + '/' + part[0]), loadCodeMirror()]);
      original = text;
      editorHost.replaceChildren();
      editor = textarea = null;
      if (haveCodeMirror && window.CodeMirror) {
        editor = window.CodeMirror(editorHost, { value: text, mode: part[3] === 'xml' ? 'application/xml' : part[3] === 'lua' ? 'text/x-lua' : 'text/x-properties',
          lineNumbers: true, indentUnit: 4, tabSize: 4, lineWrapping: false });
        editor.on('change', markDirty);
        editor.setOption('extraKeys', { 'Ctrl-S': save, 'Cmd-S': save });
      } else {
        textarea = el('textarea', { class: 'fallback', spellcheck: 'false', oninput: markDirty });
        textarea.value = text;
        editorHost.append(textarea);
      }
      markDirty();
    }
    async function save() {
      if (!current) return;
      const text = value();
      await api.postText('save/' + encodeURIComponent(id) + '/' + current[0], text);
      original = text;
      markDirty();
      note(current[2] + ' was saved.', 'ok');
      // the server reads a saved settings file at once: show its values in the form, this file still open
      if (current[0] === 'properties') { reopenPart = 'properties'; route(); }
    }
    saveButton.addEventListener('click', save);
    for (const part of PARTS)
      tabs.append(el('li', { class: 'nav-item' }, el('a', { class: 'nav-link', href: '#', dataset: { part: part[0] },
        title: part[2], onclick: (e) => { e.preventDefault(); open(part); } }, part[1])));
    page.replaceChildren(header, el('div', { class: 'row g-3' },
      el('div', { class: 'col-lg-3' }, card('Settings', 'sliders', settingsBody)),
      el('div', { class: 'col-lg-9' }, el('div', { class: 'card' },
        el('div', { class: 'card-header d-flex flex-wrap-reverse align-items-end' }, tabs, el('div', { class: 'ms-auto d-flex gap-2 align-items-center pb-1' }, status, saveButton)),
        el('div', { class: 'card-body p-0' }, editorHost)))));
    await open(PARTS.find((p) => p[0] === reopenPart) || PARTS[0]);
    reopenPart = null;
    views.remotes.leave = () => (dirty() ? 'The changes to ' + current[2] + ' are not saved.' : null);
  }

  // ---------------------------------------------------------------- settings

  // Labels and help for the keys of the settings document; keys not listed here are shown by name.
  const SETTINGS = {
    general: ['General', 'cog', {
      'auto-start': ['Start with the desktop session', ''], welcome: ['Show the welcome page', ''],
      notifications: ['Notifications about problems at start', ''], icon: ['Show the tray icon', ''],
    }],
    interfaces: ['Connections', 'exchange', {
      'tcp.enable': ['Wi-Fi: TCP', 'Phones and tablets connect over TCP.'], 'tcp.port': ['TCP port', ''],
      'udp.enable': ['Wi-Fi: UDP', 'The fast side channel for touch pads.'], 'udp.port': ['UDP port', ''],
      'http.enable': ['Web (HTTP)', 'The browser client and this manager. Switching it off locks this page out.'], 'http.port': ['Web port', ''],
      'bt.enable': ['Bluetooth', ''], 'ad.enable': ['Discovery', 'Lets phones find this computer on the network.'],
      'ad.port': ['Discovery port', ''], 'ad.mac': ['Hardware address for discovery', ''],
      'web.enable': ['Browser client', 'Phones may use the remotes in a web browser at /client/.'],
    }],
    security: ['Security', 'lock', {
      mode: ['Who may connect', 'none: anyone on the network; anonymous: anyone with the password; users: the users below.'],
      password: ['Password', 'Asked of clients when "anonymous" is chosen.'], encryption: ['Encrypt the traffic', ''],
      users: ['Users', 'Names and passwords when "users" is chosen.'],
    }],
    manager: ['Web manager', 'globe', {
      enable: ['Web manager', 'Switching it off locks this page out.'], remote: ['Reachable from other computers', 'Off: only from this computer.'],
      web: ['Web manager shown', ''], login: ['Ask for a login', 'The manager, the system API and the browser client ask for the name and password below.'],
      username: ['Login name', ''], password: ['Login password', ''], path: ['Folder of the manager\'s pages', ''],
    }],
    loader: ['Remotes', 'th-large', {
      watch: ['Watch the remote folders', ''], disabled: ['Disabled remotes', 'One remote id per line.'],
      custom: ['Folder of your own remotes', ''], paths: ['Remote folders', 'One folder per line.'],
    }],
    log: ['Log', 'list-alt', {
      enable: ['Write the log file', ''], trace: ['Detailed log (trace)', ''], dumps: ['Crash dumps', ''], path: ['Log file', ''],
    }],
    updates: ['Updates', 'download', {
      'auto-check': ['Check for updates', ''], 'last-check': ['Last check', ''], ignore: ['Ignored version', ''],
      response: ['Last answer of the update service', ''], notify: ['Notify about updates', ''], url: ['Update service', ''],
    }],
    advanced: ['Advanced', 'wrench', {
      driver: ['Use the virtual input device when present', ''], debug: ['Debug mode', ''], workers: ['Workers', ''],
      'lan-ip': ['LAN address to report', 'Empty: the detected one.'], 'wan-url': ['Internet address service', 'Empty: nothing is asked.'],
    }],
  };
  const CHOICES = { 'security.mode': ['none', 'anonymous', 'users'] };
  let PLACEHOLDER = null;   // the masked password, learnt from the document

  function leaves(value, prefix, out) {
    // Objects are walked; arrays, texts, numbers and booleans are the settings.
    for (const [name, v] of Object.entries(value)) {
      const key = prefix ? prefix + '.' + name : name;
      if (v && typeof v === 'object' && !Array.isArray(v) && key !== 'connect' && key !== 'updates.response') leaves(v, key, out);
      else out.push(key);
    }
    return out;
  }

  function passwordField(key, value, onchange) {
    // A set password shows as "set"; typing replaces it, "Clear" empties it. The placeholder is sent back otherwise.
    const isSet = value !== '' && value !== undefined;
    const input = el('input', { type: 'password', class: 'form-control form-control-sm', autocomplete: 'new-password',
      placeholder: isSet ? 'set — type to change' : 'not set', 'aria-label': key, dataset: { key } });
    const badge = el('span', { class: 'badge ' + (isSet ? 'text-bg-success' : 'text-bg-secondary') }, isSet ? 'set' : 'not set');
    let state = isSet ? value : '';
    input.addEventListener('input', () => { state = input.value === '' ? (isSet ? value : '') : input.value; onchange(); });
    const clear = isSet ? el('button', { type: 'button', class: 'btn btn-sm btn-outline-secondary', onclick: () => {
      state = ''; input.value = ''; input.placeholder = 'will be cleared'; badge.textContent = 'clear'; badge.className = 'badge text-bg-warning'; onchange();
    } }, 'Clear') : null;
    const node = el('div', { class: 'input-group input-group-sm' }, input, el('span', { class: 'input-group-text' }, badge), clear);
    node.read = () => state;
    return node;
  }

  function field(key, value, onchange) {
    const name = key.split('.').pop();
    const id = 'set-' + key.replace(/\./g, '-');
    if (name === 'password') return Object.assign(passwordField(key, value, onchange), {});
    if (CHOICES[key]) {
      const select = el('select', { class: 'form-select form-select-sm', id, dataset: { key } },
        CHOICES[key].map((c) => el('option', { value: c, selected: String(value).toLowerCase() === c }, c)));
      select.addEventListener('change', onchange);
      select.read = () => select.value;
      return select;
    }
    if (typeof value === 'boolean') {
      const input = el('input', { class: 'form-check-input', type: 'checkbox', role: 'switch', id, checked: value, dataset: { key } });
      input.addEventListener('change', onchange);
      const node = el('div', { class: 'form-check form-switch m-0' }, input);
      node.read = () => input.checked;
      return node;
    }
    if (typeof value === 'number') {
      const input = el('input', { class: 'form-control form-control-sm', type: 'number', id, value, step: 1, dataset: { key } });
      input.addEventListener('input', onchange);
      input.read = () => (input.value === '' ? value : Number(input.value));
      return input;
    }
    if (Array.isArray(value) && key === 'security.users') return usersField(value, onchange);
    if (Array.isArray(value) && value.every((v) => typeof v === 'string')) {
      const input = el('textarea', { class: 'form-control form-control-sm mono', id, rows: Math.max(2, value.length + 1), dataset: { key } });
      input.value = value.join('\n');
      input.addEventListener('input', onchange);
      input.read = () => input.value.split('\n').map((s) => s.trim()).filter(Boolean);
      return input;
    }
    if (typeof value === 'string') {
      const input = el('input', { class: 'form-control form-control-sm', id, value, dataset: { key } });
      input.addEventListener('input', onchange);
      input.read = () => input.value;
      return input;
    }
    // any other value (the update service's last answer): JSON text
    const input = el('textarea', { class: 'form-control form-control-sm mono', id, rows: 3, dataset: { key } });
    input.value = JSON.stringify(value, null, 2);
    input.addEventListener('input', onchange);
    input.read = () => { try { return JSON.parse(input.value); } catch (e) { return value; } };
    return input;
  }

  function usersField(users, onchange) {
    const body = el('tbody', {});
    const rows = [];
    const addRow = (user) => {
      const name = el('input', { class: 'form-control form-control-sm', value: user.username || '', 'aria-label': 'user name' });
      const pass = passwordField('security.users.password', user.password || '', onchange);
      const row = el('tr', {}, el('td', {}, name), el('td', {}, pass));
      const entry = { row, read: () => ({ username: name.value, password: pass.read() }), stored: !!user.password };
      // The server keeps a stored password for the same user name only: a renamed user gives theirs again.
      name.addEventListener('input', () => {
        if (entry.stored && name.value !== user.username) {
          const fresh = passwordField('security.users.password', '', onchange);
          row.children[1].replaceChildren(fresh, el('div', { class: 'small text-danger' }, 'Enter this password again.'));
          entry.read = () => ({ username: name.value, password: fresh.read() });
          entry.stored = false;
        }
        onchange();
      });
      row.append(el('td', {}, el('button', { type: 'button', class: 'btn btn-sm btn-outline-danger', 'aria-label': 'remove user', onclick: () => {
        rows.splice(rows.indexOf(entry), 1); row.remove();
        onchange();
      } }, icon('trash'))));
      rows.push(entry);
      body.append(row);
    };
    users.forEach(addRow);
    const node = el('div', {}, el('table', { class: 'table table-sm mb-1' },
      el('thead', {}, el('tr', {}, el('th', {}, 'Name'), el('th', {}, 'Password'), el('th', {}))), body),
    button('Add a user', 'plus', () => { addRow({ username: '', password: '' }); onchange(); }, 'btn-outline-secondary'));
    node.read = () => rows.map((r) => r.read());
    return node;
  }

  views.settings = {
    title: 'Settings',
    async render(page) {
      const config = await loadConfig();
      const fields = new Map();
      const saveButton = el('button', { type: 'button', class: 'btn btn-primary', id: 'save-settings', disabled: true }, icon('check'), ' Save');
      const changedText = el('span', { class: 'muted small' });
      const saveBar = el('div', { class: 'save-bar d-none' });
      const changes = () => {
        const patch = {};
        let count = 0;
        for (const [key, f] of fields) {
          const v = f.read();
          const changed = !same(v, getKey(config, key));
          f.closest('.setting').classList.toggle('changed', changed);
          if (changed) { setKey(patch, key, v); ++count; }
        }
        return [patch, count];
      };
      const onchange = () => {
        const [, count] = changes();
        saveButton.disabled = count === 0;
        saveBar.classList.toggle('d-none', count === 0);
        changedText.textContent = count ? count + (count === 1 ? ' change' : ' changes') : '';
      };
      const sections = [];
      // Sections and keys in the order of the table above, then whatever else the document holds.
      const order = (names, known) => [...names].sort((a, b) => {
        const ia = known.indexOf(a), ib = known.indexOf(b);
        return (ia < 0 ? 1e9 : ia) - (ib < 0 ? 1e9 : ib) || a.localeCompare(b);
      });
      for (const section of order(Object.keys(config), Object.keys(SETTINGS))) {
        if (section === 'connect') continue;   // online service sign-ins are listed on the status page
        const [label, ic, known] = SETTINGS[section] || [section, 'cog', {}];
        const value = config[section];
        const keys = value && typeof value === 'object' && !Array.isArray(value) ? order(leaves(value, '', []), Object.keys(known)) : [''];
        const rows = keys.map((sub) => {
          const key = sub ? section + '.' + sub : section;
          const [title, help] = known[sub] || [sub || section, ''];
          const f = field(key, getKey(config, key), onchange);
          fields.set(key, f);
          const wide = !(typeof getKey(config, key) === 'boolean');
          return el('div', { class: 'setting row g-2 align-items-center', dataset: { setting: key } },
            el('div', { class: wide ? 'col-md-5' : 'col' }, el('label', { class: 'd-block', for: 'set-' + key.replace(/\./g, '-') }, title),
              el('div', { class: 'key' }, key), help ? el('div', { class: 'help' }, help) : null),
            el('div', { class: wide ? 'col-md-7' : 'col-auto' }, f));
        });
        sections.push(el('div', { class: 'settings-section', dataset: { section } }, card(label, ic, rows)));
      }
      saveButton.addEventListener('click', async () => {
        const [patch, count] = changes();
        if (!count) return;
        await api.postJson('config', patch);
        const restart = ['interfaces', 'security', 'manager'].some((s) => patch[s]);
        note('The settings were saved.' + (restart ? ' Restart the server for connection changes to take effect.' : ''), 'ok');
        route();
      });
      saveBar.append(el('div', { class: 'container-xl d-flex align-items-center gap-3' }, saveButton, changedText,
        el('button', { type: 'button', class: 'btn btn-outline-secondary ms-auto', onclick: () => route() }, 'Undo changes')));
      page.replaceChildren(titleBar('Settings'), el('div', { class: 'settings-grid' }, sections), saveBar);
      views.settings.leave = () => (changes()[1] ? 'The settings have unsaved changes.' : null);
    },
  };

  // ---------------------------------------------------------------- log

  const LEVELS = [[1, 'Fatal'], [2, 'Critical'], [3, 'Error'], [4, 'Warning'], [5, 'Notice'], [6, 'Information'], [7, 'Debug'], [8, 'Trace']];

  views.log = {
    title: 'Log',
    async render(page) {
      const saved = JSON.parse(sessionStorage.getItem('log-view') || '{}');
      const level = el('select', { class: 'form-select form-select-sm', id: 'log-level', style: 'width: auto' },
        LEVELS.map(([n, name]) => el('option', { value: n, selected: n === (saved.level || 6) }, name + (n < 8 ? ' and worse' : ' (all)'))));
      const filter = el('input', { type: 'search', class: 'form-control form-control-sm', id: 'log-filter', placeholder: 'Filter text', value: saved.filter || '', style: 'width: 14rem' });
      const limit = el('select', { class: 'form-select form-select-sm', style: 'width: auto', 'aria-label': 'lines' },
        [100, 200, 500, 1000].map((n) => el('option', { value: n, selected: n === (saved.limit || 200) }, n + ' lines')));
      const auto = el('input', { class: 'form-check-input', type: 'checkbox', id: 'log-auto', checked: saved.auto !== false });
      const count = el('span', { class: 'small muted', id: 'log-count' });
      const list = el('div', { class: 'log-list', id: 'log-list' });
      page.replaceChildren(titleBar('Log', level, filter, limit,
        el('div', { class: 'form-check form-switch m-0 align-self-center' }, auto, el('label', { class: 'form-check-label small', for: 'log-auto' }, 'Refresh by itself')),
        button('Refresh', 'refresh', () => fill(), 'btn-outline-secondary')), el('div', { class: 'mb-2' }, count), list);
      let last = '';
      const fill = async () => {
        const words = filter.value.trim();
        sessionStorage.setItem('log-view', JSON.stringify({ level: Number(level.value), filter: words, limit: Number(limit.value), auto: auto.checked }));
        // A filter with a slash cannot travel as a path segment: that one is applied here.
        const inPath = words && !words.includes('/');
        const answer = await api.json('log/' + limit.value + '/' + level.value + (inPath ? '/' + encodeURIComponent(words) : ''));
        let lines = (answer && answer.data) || [];
        if (words && !inPath) lines = lines.filter((l) => l.toLowerCase().includes(words.toLowerCase()));
        const key = JSON.stringify(lines);
        if (key === last) return;
        last = key;
        count.textContent = lines.length + (lines.length === 1 ? ' message' : ' messages') + ', newest first';
        const lower = words.toLowerCase();
        list.replaceChildren(...(lines.length ? lines.map((line) => {
          const m = /^\S+ \S+ \((\w)\)/.exec(line);
          const node = el('div', { class: 'log-line log-' + (m ? m[1] : 'I') });
          const at = lower ? line.toLowerCase().indexOf(lower) : -1;
          if (at >= 0) node.append(line.slice(0, at), el('mark', {}, line.slice(at, at + lower.length)), line.slice(at + lower.length));
          else node.textContent = line;
          return node;
        }) : [el('div', { class: 'log-line muted' }, 'No message.')]));
      };
      let typing = null;
      filter.addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(fill, 250); });
      for (const c of [level, limit, auto]) c.addEventListener('change', fill);
      await fill();
      every(2000, () => { if (auto.checked) fill(); });
    },
  };

  // ---------------------------------------------------------------- connect a phone

  function qrSvg(text) {
    const qr = qrcode(0, 'M');
    qr.addData(text);
    qr.make();
    const n = qr.getModuleCount(), margin = 2, size = n + 2 * margin;
    let path = '';
    for (let y = 0; y < n; ++y)
      for (let x = 0; x < n; ++x)
        if (qr.isDark(y, x)) path += 'M' + (x + margin) + ' ' + (y + margin) + 'h1v1h-1z';
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 ' + size + ' ' + size);
    svg.setAttribute('shape-rendering', 'crispEdges');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'QR code of ' + text);
    svg.innerHTML = '<rect width="' + size + '" height="' + size + '" fill="#fff"/><path d="' + path + '" fill="#000"/>';
    return svg;
  }

  function isLan(ip) {
    return /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(ip);
  }

  views.connect = {
    title: 'Connect a phone',
    async render(page) {
      const [s, config] = await Promise.all([api.json('status'), loadConfig()]);
      const port = getKey(config, 'interfaces.http.port') || location.port || 80;
      const seen = new Set();
      const addresses = [];
      const add = (address, name) => { if (address && !seen.has(address)) { seen.add(address); addresses.push([address, name]); } };
      if (s.network && s.network.lan && s.network.lan.available) add(s.network.lan.address, 'LAN address');
      for (const a of s.addresses || []) if (/^\d+\.\d+\.\d+\.\d+$/.test(a.network) && !a.network.startsWith('127.')) add(a.network, a.name);
      if (!/^(localhost|127\.|\[::1\])/.test(location.hostname)) add(location.hostname, 'this page\'s address');
      const warnings = [];
      if (!getKey(config, 'interfaces.web.enable'))
        warnings.push(el('div', { class: 'alert alert-warning' }, 'The browser client is switched off. Switch on "Browser client" in ', el('a', { href: '#/settings' }, 'Settings'), '.'));
      if (String(getKey(config, 'security.mode')).toLowerCase() === 'none')
        warnings.push(el('div', { class: 'alert alert-info' }, icon('info-circle'), ' Anyone on this network can use the remotes. Ask for a password under ', el('a', { href: '#/settings' }, 'Settings → Security'), '.'));
      const cards = addresses.map(([address, name]) => {
        const url = 'http://' + address + ':' + port + '/client/';
        return el('div', { class: 'col-sm-6 col-lg-4' }, el('div', { class: 'card qr-card h-100', dataset: { url } }, el('div', { class: 'card-body' },
          qrSvg(url), el('div', { class: 'mt-2 fw-semibold' }, el('a', { href: url, target: '_blank', rel: 'noopener' }, url)),
          el('div', { class: 'small muted' }, name, isLan(address) ? '' : ' (may not be reachable from a phone)'))));
      });
      page.replaceChildren(titleBar('Connect a phone'), ...warnings,
        el('p', { class: 'lead' }, 'Connect the phone to the same network as this computer, then scan the code with its camera or open the address in its browser.'),
        el('div', { class: 'row g-3', id: 'qr-codes' }, cards.length ? cards
          : el('div', { class: 'col' }, el('div', { class: 'alert alert-warning' }, 'This computer has no network address a phone could reach.'))));
    },
  };

  // ---------------------------------------------------------------- routing

  // On a phone the opened menu folds away once a page is chosen; while it is still opening, hide() would
  // be ignored, so it folds when it has opened.
  function foldMenu() {
    const nav = document.getElementById('nav');
    const fold = () => bootstrap.Collapse.getOrCreateInstance(nav, { toggle: false }).hide();
    if (nav.classList.contains('collapsing')) {
      nav.addEventListener('shown.bs.collapse', fold, { once: true });
      nav.addEventListener('hidden.bs.collapse', () => nav.removeEventListener('shown.bs.collapse', fold), { once: true });
    } else if (nav.classList.contains('show')) {
      fold();
    }
  }

  let currentView = null;
  async function route() {
    const [, name, sub] = /^#\/?([^/]*)\/?(.*)$/.exec(location.hash || '#/status') || [];
    const view = views[name] ? name : 'status';
    stopRefresh();
    if (currentView && views[currentView]) views[currentView].leave = null;
    currentView = view;
    for (const a of document.querySelectorAll('.nav-link[data-page]')) a.classList.toggle('active', a.dataset.page === view);
    // on a phone the opened menu folds away once a page is chosen
    foldMenu();
    document.title = views[view].title + ' · Orvane Remote';
    const page = document.getElementById('page');
    try {
      await views[view].render(page, sub || '');
    } catch (e) {
      page.replaceChildren(el('div', { class: 'alert alert-danger' }, icon('exclamation-triangle'), ' ', 'This page could not be loaded: ' + e.message,
        ' ', button('Try again', 'refresh', route, 'btn-outline-danger ms-2')));
    }
  }

  let lastHash = location.hash;
  window.addEventListener('hashchange', async () => {
    const leave = currentView && views[currentView].leave && views[currentView].leave();
    if (leave && !await confirmDialog('Leave this page?', leave, 'Leave', 'btn-warning')) {
      history.replaceState(null, '', lastHash || '#/status');
      return;
    }
    lastHash = location.hash;
    route();
  });
  window.addEventListener('beforeunload', (e) => {
    const leave = currentView && views[currentView].leave && views[currentView].leave();
    if (leave) { e.preventDefault(); e.returnValue = leave; }
  });
  window.addEventListener('unhandledrejection', (e) => {
    e.preventDefault();
    // while the server is away the banner says so; the refreshes that fail meanwhile add nothing
    if (e.reason instanceof ApiError && offline) return;
    note(e.reason && e.reason.message ? e.reason.message : String(e.reason), 'error');
  });
  document.getElementById('restart').addEventListener('click', restartServer);
  document.getElementById('stop').addEventListener('click', stopServer);
  route();
})();
