// The browser client: connects to the server this page came from, proves the password, lists the
// remotes, opens one, sends its actions and applies what the server pushes back. Packets are the JSON
// form of the protocol: POST /client/request for requests, a long poll on GET /client/event for pushes.
(function (OV) {
  'use strict';

  var A = OV.Action, S = OV.Security, util = OV.util, el = util.el;
  var KEEP_ALIVE_MS = 50000;   // the server drops a client silent for 120 s
  var REQUEST_TIMEOUT_MS = 10000;
  // The client's own input panels (@keyboard, @mouse) send to the server's built-in input remote.
  var INPUT_REMOTE = 'Core.Input';

  function Lost(message) {
    this.message = message;
  }

  function Client() {
    this.id = null;
    this.generation = 0;
    this.source = util.deviceName();
    this.remotes = [];
    this.remoteId = null;
    this.renderer = null;
    this.queue = [];
    this.sending = false;
    this.reconnecting = false;
    this.lastSent = 0;
    this.state = 'connecting';
    this.listShownAt = null;
  }

  // ---- transport -------------------------------------------------------------------------------

  Client.prototype.fetch = function (path, init) {
    init = init || {};
    init.headers = init.headers || {};
    if (this.id) init.headers['OV-Connection-ID'] = this.id;
    init.cache = 'no-store';
    return fetch(path, init);
  };

  // One request packet; answers the server's answer packet, or null for requests the server does not
  // answer (actions, keep-alives). A lost connection (server gone or restarted) throws Lost.
  Client.prototype.request = function (packet) {
    var self = this, generation = this.generation;
    packet.Source = this.source;
    var controller = window.AbortController ? new AbortController() : null;
    var timer = setTimeout(function () { if (controller) controller.abort(); }, REQUEST_TIMEOUT_MS);
    this.lastSent = Date.now();
    return this.fetch('/client/request', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(packet),
      signal: controller ? controller.signal : undefined,
    }).then(function (r) {
      clearTimeout(timer);
      if (r.status === 401) throw new Lost('the server does not know this connection');
      if (!r.ok) throw new Error('request answered ' + r.status);
      return r.json();
    }, function (e) {
      clearTimeout(timer);
      throw new Lost(e.message);
    }).then(function (answer) {
      if (answer && answer.Error !== undefined && answer.Action === undefined) return null;
      return answer;
    }).catch(function (e) {
      if (e instanceof Lost && generation === self.generation) self.lost();
      throw e;
    });
  };

  Client.prototype.poll = function (generation) {
    var self = this;
    if (generation !== this.generation) return;
    this.fetch('/client/event').then(function (r) {
      if (r.status === 401) throw new Lost('connection gone');
      if (!r.ok) throw new Error('poll answered ' + r.status);
      return r.json();
    }).then(function (packets) {
      if (generation !== self.generation) return;
      (packets || []).forEach(function (p) {
        try {
          self.onPush(p);
        } catch (e) {
          console.warn('could not apply a push', e);
        }
      });
      self.poll(generation);
    }).catch(function () {
      if (generation === self.generation) self.lost();
    });
  };

  Client.prototype.keepAlive = function (generation) {
    var self = this;
    clearInterval(this.keepAliveTimer);
    this.keepAliveTimer = setInterval(function () {
      if (generation !== self.generation) return;
      if (Date.now() - self.lastSent >= KEEP_ALIVE_MS) self.request({ KeepAlive: true }).catch(function () {});
    }, 5000);
  };

  // ---- connecting ------------------------------------------------------------------------------

  Client.prototype.start = function () {
    this.buildChrome();
    var self = this;
    window.addEventListener('hashchange', function () { self.route(); });
    // the layout's own events: the page hidden or shown again, the phone turned
    document.addEventListener('visibilitychange', function () {
      self.layoutEvent(document.hidden ? 'OnPause' : 'OnResume', []);
    });
    if (window.matchMedia) {
      var landscape = window.matchMedia('(orientation: landscape)');
      var turned = function () { self.layoutEvent('OnOrientation', [landscape.matches ? 'landscape' : 'portrait']); };
      if (landscape.addEventListener) landscape.addEventListener('change', turned);
    }
    window.addEventListener('pagehide', function () {
      if (self.id) {
        try {
          fetch('/client/disconnect', { headers: { 'OV-Connection-ID': self.id }, keepalive: true });
        } catch (e) { /* the page is going away */ }
      }
    });
    this.connect();
  };

  Client.prototype.connect = function () {
    var self = this, delay = 250;
    this.reconnecting = true;
    var attempt = function () {
      return fetch('/client/connect', { cache: 'no-store' }).then(function (r) {
        if (!r.ok) throw new Error('connect answered ' + r.status);
        return r.json();
      }).then(function (answer) {
        self.id = answer.id;
        self.generation += 1;
        return self.handshake();
      }).then(function () {
        self.reconnecting = false;
        self.setAway(false);
        var generation = self.generation;
        self.poll(generation);
        self.keepAlive(generation);
        return self.loadRemotes();
      }).then(function () {
        self.route(true);
      }).catch(function (e) {
        if (e && e.cancelled) return;
        // the server is away: try again, more slowly the longer it stays away
        self.reconnecting = true;
        self.setAway(true);
        setTimeout(attempt, delay);
        delay = Math.min(delay * 2, 3000);
      });
    };
    return attempt();
  };

  Client.prototype.lost = function () {
    if (this.reconnecting) return;
    this.generation += 1;
    this.id = null;
    this.queue = [];
    // the server may have restarted with other remotes or fresh instances: ask for every layout again
    OV.store.layouts = {};
    this.setAway(true);
    var self = this;
    setTimeout(function () { self.connect(); }, 200);
  };

  Client.prototype.handshake = function () {
    var self = this, clientNonce = util.nonce();
    var capabilities = {
      Actions: true, Sync: true, Grid: true, Fast: false, Loading: true, ClientNonce: true,
      Encryption2: false, Business: false,
    };
    return this.request({
      Action: A.Handshake, Request: A.Handshake, Version: 10, Platform: 'web', Password: clientNonce,
      Capabilities: capabilities,
    }).then(function (answer) {
      if (!answer || answer.Version !== 1) throw new Error('the server refused the handshake');
      self.serverName = answer.Source || '';
      var security = util.byte(answer.Security);
      var serverNonce = answer.Password || '';
      if (security === S.PasswordRequired || security === S.UserRequired) {
        return self.authenticate(serverNonce, clientNonce, security === S.UserRequired, capabilities, null);
      }
      return self.request({ Action: A.Authenticate, Request: A.Authenticate, Capabilities: capabilities })
        .then(function (a) { if (!a || util.byte(a.Security) === S.Failed) throw new Error('refused'); });
    });
  };

  // The proof is SHA-256 of the server's nonce, the secret and the client's nonce; the secret is the
  // password, or "user:password" when the server asks for users. The secret never leaves the page.
  Client.prototype.authenticate = function (serverNonce, clientNonce, users, capabilities, failed) {
    var self = this;
    var stored = failed ? null : OV.store.credentials();
    var ask = stored && (!users || stored.user) ? Promise.resolve(stored) :
      this.askPassword(users, failed, this.lastUser || '');
    return ask.then(function (c) {
      self.lastUser = c.user;
      var secret = users ? c.user + ':' + c.password : c.password;
      return window.sha256Hex(serverNonce + secret + clientNonce).then(function (proof) {
        return self.request({
          Action: A.Authenticate, Request: A.Authenticate, Password: proof, Capabilities: capabilities,
        });
      }).then(function (answer) {
        var code = answer ? util.byte(answer.Security) : S.Failed;
        if (code === S.Encrypted || code === S.Open) {
          OV.store.setCredentials(c);
          return;
        }
        OV.store.setCredentials(null);
        return self.authenticate(serverNonce, clientNonce, users, capabilities,
          users ? 'Wrong user name or password.' : 'Wrong password.');
      });
    });
  };

  Client.prototype.askPassword = function (users, failed, userName) {
    var self = this;
    this.setState('login');
    this.setTitle('Sign in', false);
    this.setAway(false);
    return new Promise(function (resolve) {
      var form = el('form', 'ov-login');
      form.appendChild(el('img', 'ov-brand')).src = '/img/brand.png';
      form.appendChild(el('h2', null, self.serverName ? 'Connect to ' + self.serverName : 'Connect'));
      form.appendChild(el('p', 'ov-hint', users ? 'This server asks for a user name and password.' :
        'This server asks for a password.'));
      var user = null;
      if (users) {
        user = el('input');
        user.name = 'user';
        user.autocomplete = 'username';
        user.placeholder = 'User name';
        user.required = true;
        user.value = userName || '';
        form.appendChild(user);
      }
      var password = el('input');
      password.type = 'password';
      password.name = 'password';
      password.autocomplete = 'current-password';
      password.placeholder = 'Password';
      form.appendChild(password);
      if (failed) form.appendChild(el('p', 'ov-fail', failed));
      var submit = el('button', 'ov-primary', 'Connect');
      submit.type = 'submit';
      form.appendChild(submit);
      form.appendChild(el('p', 'ov-hint', 'Remembered until this tab is closed.'));
      form.addEventListener('submit', function (e) {
        e.preventDefault();
        submit.disabled = true;
        resolve({ user: user ? user.value : '', password: password.value });
      });
      self.show(form);
      (user && !user.value ? user : password).focus();
    });
  };

  // ---- remotes ---------------------------------------------------------------------------------

  Client.prototype.loadRemotes = function () {
    var self = this;
    return this.request({ Action: A.RemoteList, Request: A.RemoteList }).then(function (answer) {
      var list = answer && answer.Remotes && answer.Remotes.Remotes;
      self.remotes = (list || []).filter(function (r) { return !r.Hidden; });
    });
  };

  Client.prototype.route = function (reconnected) {
    if (!this.id || this.reconnecting) return;
    var m = /^#r=(.+)$/.exec(location.hash);
    var id = m ? decodeURIComponent(m[1]) : null;
    if (id && (id !== this.remoteId || reconnected || !this.renderer)) this.open(id, reconnected);
    else if (!id) this.showList();
  };

  Client.prototype.showList = function () {
    if (this.remoteId) {
      this.request({ Action: A.Unload, Request: A.Unload, ID: this.remoteId }).catch(function () {});
    }
    this.remoteId = null;
    this.renderer = null;
    this.setTitle(this.serverName ? 'Remotes on ' + this.serverName : 'Orvane Remote', false);
    this.setState('list');
    var list = el('ul', 'ov-remotes');
    if (!this.remotes.length) {
      var empty = el('li', 'ov-empty', 'No remotes are enabled on this server.');
      list.appendChild(empty);
    }
    this.remotes.forEach(function (r) {
      var li = el('li');
      var a = el('a', 'ov-entry');
      a.href = '#r=' + encodeURIComponent(r.ID);
      var icon = el('img', 'ov-entry-icon');
      icon.alt = '';
      icon.src = r.Icon ? util.imageUrl(r.Icon) : '/img/noicon.png';
      a.appendChild(icon);
      var text = el('span', 'ov-entry-text');
      text.appendChild(el('span', 'ov-entry-name', r.FriendlyName || r.Name || r.ID));
      if (r.Description) text.appendChild(el('span', 'ov-entry-desc', r.Description));
      a.appendChild(text);
      li.appendChild(a);
      list.appendChild(li);
    });
    this.show(list);
    if (this.listShownAt === null) {
      this.listShownAt = performance.now();
    }
  };

  Client.prototype.open = function (id, reconnected) {
    var self = this;
    var cached = OV.store.layouts[id];
    var packet = { Action: A.Load, Request: A.Load, ID: id };
    if (cached && util.has(cached, 'Hash')) packet.Layout = { Hash: cached.Hash };
    this.remoteId = id;
    this.setState('opening');
    return this.request(packet).then(function (answer) {
      if (self.remoteId !== id) return;
      var layout = answer && answer.Layout ? answer.Layout : cached;
      if (!layout) throw new Error('no layout');
      OV.store.layouts[id] = layout;
      self.request({ Action: A.State, Request: A.State, ID: id }).catch(function () {});
      self.render(id, layout);
      if (layout.OnLaunch && layout.OnLaunch.Name) self.run(layout.OnLaunch, []);
    }).catch(function (e) {
      if (e instanceof Lost) return;
      self.toast('Could not open this remote.');
      location.hash = '';
    });
  };

  Client.prototype.render = function (id, layout) {
    var info = this.remotes.filter(function (r) { return r.ID === id; })[0];
    this.setTitle(info ? info.FriendlyName || info.Name : id, true);
    // the renderer works on the remembered layout itself, so updates outlive leaving the remote
    var renderer = new OV.Renderer(id, layout, this.run.bind(this));
    this.renderer = renderer;
    var node = renderer.build();
    if (util.has(layout, 'Orientation')) {
      var wanted = util.byte(layout.Orientation) === OV.Orientation.landscape ? 'landscape' : 'portrait';
      node.dataset.orientation = wanted;
      // browsers allow this only to installed or full-screen pages; elsewhere the phone decides
      if (screen.orientation && screen.orientation.lock) screen.orientation.lock(wanted).catch(function () {});
    } else if (screen.orientation && screen.orientation.unlock) {
      try { screen.orientation.unlock(); } catch (e) { /* nothing was locked */ }
    }
    this.setState('remote');
    this.show(node);
  };

  // ---- actions ---------------------------------------------------------------------------------

  Client.prototype.layoutEvent = function (key, values) {
    var layout = this.renderer && this.renderer.layout;
    if (layout && layout[key] && layout[key].Name && this.id && !this.reconnecting) this.run(layout[key], values);
  };

  // Runs a control's action with the event's values after the action's own extras. Actions whose
  // name or target begins with "@" are the client's own. `mergeKey` lets rapid streams (pointer
  // moves) be summed while an earlier request is still on its way: nothing is dropped.
  Client.prototype.run = function (action, values, mergeKey) {
    var name = action.Name || '', target = action.Target || '';
    if (name.charAt(0) === '@' || target.charAt(0) === '@') {
      this.clientAction(name, util.values(action).concat(values.map(String)));
      return;
    }
    var last = this.queue[this.queue.length - 1];
    if (mergeKey && last && last.mergeKey === mergeKey) {
      last.values = last.values.map(function (v, i) { return Number(v) + Number(values[i] || 0); });
      return;
    }
    this.queue.push({ remote: this.remoteId, action: action, values: values.slice(), mergeKey: mergeKey });
    this.pump();
  };

  // A finger landed on a touch pad: after a pause the browser may have closed its idle connection to
  // the server, so a keep-alive goes ahead now and the first move finds the connection open.
  Client.prototype.warm = function () {
    if (Date.now() - this.lastSent < 4000 || this.queue.length || this.sending) return;
    this.queue.push({ keepAlive: true });
    this.pump();
  };

  Client.prototype.pump = function () {
    if (this.sending || !this.queue.length || !this.id) return;
    var self = this, item = this.queue.shift();
    if (item.keepAlive) {
      this.sending = true;
      this.request({ KeepAlive: true }).catch(function () {}).then(function () {
        self.sending = false;
        self.pump();
      });
      return;
    }
    var own = (item.action.Extras && item.action.Extras.Values) || [];
    var run = { Name: item.action.Name, Extras: { Values: own.concat(item.values.map(function (v) { return { Value: String(v) }; })) } };
    if (item.action.Target) run.Target = item.action.Target;
    this.sending = true;
    this.request({ Action: A.Run, Request: A.Run, ID: item.remote || '', Run: run })
      .catch(function () { /* lost: reconnecting */ })
      .then(function () {
        self.sending = false;
        self.pump();
      });
  };

  // ---- pushes ----------------------------------------------------------------------------------

  Client.prototype.onPush = function (p) {
    var action = p.Action === undefined ? undefined : util.byte(p.Action);
    if (action === OV.Push.Update && p.Layout) {
      var cached = OV.store.layouts[p.ID];
      if (this.renderer && p.ID === this.remoteId) this.renderer.update(p.Layout.Controls);
      else if (cached) OV.store.layouts[p.ID] = mergeInto(cached, p.Layout.Controls);
    } else if (action === OV.Push.ClientAction && p.Run) {
      this.clientAction(p.Run.Name || '', util.values(p.Run));
    }
  };

  // An update for a remote that is not on screen goes into the remembered layout, so that opening it
  // shows the remote as its script left it.
  function mergeInto(layout, controls) {
    var byId = {};
    (function walk(c) {
      if (!c) return;
      if (c.ID) byId[c.ID] = c;
      (c.Children || []).forEach(walk);
    })(layout.Default);
    (controls || []).forEach(function (u) {
      var c = u.ID && byId[u.ID];
      if (c) Object.keys(u).forEach(function (k) { c[k] = u[k]; });
    });
    return layout;
  }

  Client.prototype.clientAction = function (name, values) {
    var settings = OV.store.settings();
    switch (name) {
      case '@toast':
        this.toast(values[0] || '');
        break;
      case '@vibrate':
        if (navigator.vibrate && settings.haptics) navigator.vibrate(200);
        document.body.classList.remove('ov-buzz');
        void document.body.offsetWidth;
        document.body.classList.add('ov-buzz');
        break;
      case '@switch':
        if (values[0]) location.hash = '#r=' + encodeURIComponent(values[0]);
        break;
      case '@keyboard':
        this.openKeyboard();
        break;
      case '@mouse':
        this.openMouse();
        break;
      default:
        this.toast('This browser cannot do ' + name.replace(/^@/, '') + '.');
    }
  };

  // ---- the page around the remotes ---------------------------------------------------------------

  Client.prototype.buildChrome = function () {
    var self = this;
    this.bar = document.getElementById('bar');
    this.view = document.getElementById('view');
    this.titleEl = document.getElementById('title');
    this.backEl = document.getElementById('back');
    this.awayEl = document.getElementById('away');
    this.toastsEl = document.getElementById('toasts');
    this.sheetEl = document.getElementById('sheet');
    this.backEl.addEventListener('click', function () { location.hash = ''; });
    document.getElementById('settings').addEventListener('click', function () { self.openSettings(); });
  };

  Client.prototype.setState = function (state) {
    this.state = state;
    document.body.dataset.state = state;
  };

  Client.prototype.setTitle = function (text, back) {
    this.titleEl.textContent = text;
    this.backEl.hidden = !back;
    document.title = text === 'Orvane Remote' ? text : text + ' · Orvane Remote';
  };

  Client.prototype.setAway = function (away) {
    this.awayEl.hidden = !away;
    document.body.classList.toggle('ov-away', away);
  };

  Client.prototype.show = function (node) {
    this.view.replaceChildren(node);
  };

  Client.prototype.toast = function (text) {
    var t = el('div', 'ov-toast', text);
    t.setAttribute('role', 'status');
    this.toastsEl.appendChild(t);
    setTimeout(function () { t.classList.add('ov-leaving'); }, 2800);
    setTimeout(function () { t.remove(); }, 3200);
  };

  Client.prototype.openSheet = function (title, body) {
    var self = this, sheet = this.sheetEl;
    var panel = el('div', 'ov-sheet-panel');
    var head = el('div', 'ov-sheet-head');
    head.appendChild(el('h2', null, title));
    var close = el('button', 'ov-close', '✕');
    close.type = 'button';
    close.setAttribute('aria-label', 'Close');
    close.addEventListener('click', function () { self.closeSheet(); });
    head.appendChild(close);
    panel.appendChild(head);
    panel.appendChild(body);
    sheet.replaceChildren(panel);
    sheet.hidden = false;
    sheet.onclick = function (e) { if (e.target === sheet) self.closeSheet(); };
  };

  Client.prototype.closeSheet = function () {
    this.sheetEl.hidden = true;
    this.sheetEl.replaceChildren();
  };

  Client.prototype.openSettings = function () {
    var self = this, s = OV.store.settings();
    var body = el('div', 'ov-settings');
    function range(label, key, min, max, step) {
      var row = el('label', 'ov-setting');
      var caption = el('span', null, label);
      var value = el('output', null, s[key]);
      var input = el('input');
      input.type = 'range';
      input.min = min;
      input.max = max;
      input.step = step;
      input.value = s[key];
      input.name = key;
      input.addEventListener('input', function () {
        s[key] = Number(input.value);
        value.textContent = input.value;
        OV.store.saveSettings(s);
      });
      row.appendChild(caption);
      row.appendChild(value);
      row.appendChild(input);
      body.appendChild(row);
    }
    function check(label, key) {
      var row = el('label', 'ov-setting ov-check');
      var input = el('input');
      input.type = 'checkbox';
      input.checked = !!s[key];
      input.name = key;
      input.addEventListener('change', function () {
        s[key] = input.checked;
        OV.store.saveSettings(s);
      });
      row.appendChild(input);
      row.appendChild(el('span', null, label));
      body.appendChild(row);
    }
    range('Pointer speed', 'sensitivity', 0.25, 4, 0.25);
    check('Pointer acceleration', 'acceleration');
    range('Scroll speed', 'scrollSpeed', 0.25, 4, 0.25);
    check('Vibrate on hold', 'haptics');
    if (OV.store.credentials()) {
      var forget = el('button', 'ov-secondary', 'Forget the password');
      forget.type = 'button';
      forget.addEventListener('click', function () {
        OV.store.setCredentials(null);
        forget.remove();
      });
      body.appendChild(forget);
    }
    body.appendChild(el('p', 'ov-hint', (this.serverName ? this.serverName + ' · ' : '') + 'connected as ' + this.source));
    this.openSheet('Settings', body);
    void self;
  };

  Client.prototype.input = function (name, values) {
    this.queue.push({ remote: INPUT_REMOTE, action: { Name: name }, values: values, mergeKey: null });
    this.pump();
  };

  // The phone's keyboard: every character typed goes to the desktop at once.
  Client.prototype.openKeyboard = function () {
    var self = this;
    var body = el('div', 'ov-keyboard');
    var field = el('input');
    field.type = 'text';
    field.autocomplete = 'off';
    field.autocapitalize = 'off';
    field.spellcheck = false;
    field.placeholder = 'Type here';
    field.addEventListener('beforeinput', function (e) {
      if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
        if (e.data) self.input('text', [e.data]);
      } else if (e.inputType === 'deleteContentBackward') {
        self.input('key', ['backspace']);
      } else if (e.inputType === 'insertLineBreak') {
        self.input('key', ['enter']);
      }
    });
    field.addEventListener('input', function () { field.value = ''; });
    field.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        self.input('key', ['enter']);
      }
    });
    body.appendChild(field);
    this.openSheet('Keyboard', body);
    field.focus();
  };

  // A full touch pad with buttons, for remotes that ask for the mouse.
  Client.prototype.openMouse = function () {
    var self = this;
    var body = el('div', 'ov-mouse');
    var padEl = el('div', 'ov-c ov-touch');
    padEl.appendChild(el('span', 'ov-caption', 'Touch pad'));
    var control = {
      OnTouchDelta: { Name: 'move' }, OnTap: { Name: 'click' }, OnHold: { Name: 'rightclick' },
      OnFlick: { Name: 'scroll' },
    };
    new OV.events.TouchPad(padEl, control, function (key, values, merge) {
      if (!control[key]) return;
      var last = self.queue[self.queue.length - 1];
      if (merge && last && last.mergeKey === 'mouse/' + key) {
        last.values = last.values.map(function (v, i) { return Number(v) + Number(values[i] || 0); });
        return;
      }
      self.queue.push({ remote: INPUT_REMOTE, action: control[key], values: values.slice(),
        mergeKey: merge ? 'mouse/' + key : null });
      self.pump();
    });
    body.appendChild(padEl);
    var buttons = el('div', 'ov-mouse-buttons');
    [['Left', 'click'], ['Right', 'rightclick']].forEach(function (b) {
      var button = el('button', 'ov-press', b[0]);
      button.type = 'button';
      button.addEventListener('click', function () { self.input(b[1], []); });
      buttons.appendChild(button);
    });
    body.appendChild(buttons);
    this.openSheet('Mouse', body);
  };

  OV.Client = Client;
  document.addEventListener('DOMContentLoaded', function () {
    var client = new Client();
    window.ovClient = client;
    OV.warm = function () { client.warm(); };
    client.start();
  });
})(window.OV = window.OV || {});
