// Draws a remote's layout and keeps it current. Every control becomes one element; its `apply`
// brings the element in line with the control's fields, so an update push changes the controls in
// place (a slider being dragged or a field being typed in is not rebuilt under the finger).
(function (OV) {
  'use strict';

  var T = OV.Type, util = OV.util, el = util.el;

  function weightOf(c) {
    // no weight: share the space equally; 0 ("wrap"): as large as the content
    return util.has(c, 'Weight') ? util.byte(c.Weight) : 1;
  }

  function themeVars(node, theme, prefix) {
    if (!theme) return;
    var map = { Normal: '--ov-normal', Active: '--ov-active', Focus: '--ov-focus', Color: '--ov-text' };
    Object.keys(map).forEach(function (k) {
      if (theme[k]) node.style.setProperty(map[k], util.color(theme[k]));
    });
  }

  function dark() {
    return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  }

  // Colours of a control or a layout: the theme for the current scheme, then its colour.
  function colours(node, c, isLayout) {
    themeVars(node, dark() ? c.Dark : c.Light);
    var colour = (dark() ? c.DarkColor : c.LightColor) || c.Color;
    if (colour) node.style.setProperty(isLayout ? '--ov-background' : '--ov-color', util.color(colour));
  }

  function Renderer(remoteId, layout, sender) {
    this.remoteId = remoteId;
    this.layout = layout;
    this.sender = sender;
    this.byId = {};
  }

  // Sends the control's action for an event, with the event's values after the action's own extras.
  // Answers false when the control has no action for it.
  Renderer.prototype.fire = function (c, key, values, merge) {
    var action = c[key];
    if (!action || !action.Name) return false;
    this.sender(action, values || [], merge ? c.ID + '/' + key : null);
    return true;
  };

  Renderer.prototype.build = function () {
    var root = el('div', 'ov-remote');
    colours(root, this.layout, true);
    if (this.layout.Error) {
      root.appendChild(el('div', 'ov-error', this.layout.Error));
      return root;
    }
    var top = this.layout.Default;
    if (!top) {
      root.appendChild(el('div', 'ov-error', 'This remote has no layout.'));
      return root;
    }
    var scroll = util.byte(top.Scroll);
    if (scroll === OV.Scroll.vertical || scroll === OV.Scroll.both) root.classList.add('ov-scroll');
    root.appendChild(this.control(top, null));
    this.root = root;
    return root;
  };

  Renderer.prototype.control = function (c, parent) {
    var type = util.byte(c.Type);
    var make = builders[OV.TypeName[type]] || builders.unknown;
    var item = { control: c, parent: parent };
    var node = make.call(this, c, item);
    node.classList.add('ov-c', 'ov-' + (OV.TypeName[type] || 'unknown'));
    item.el = node;
    if (c.ID) {
      this.byId[c.ID] = item;
      node.dataset.id = c.ID;
    }
    this.applyCommon(item);
    if (item.apply) item.apply(c);
    return node;
  };

  Renderer.prototype.applyCommon = function (item) {
    var c = item.control, node = item.el;
    var w = weightOf(c);
    node.style.flex = w === 0 ? '0 0 auto' : w + ' 1 0';
    var vis = util.byte(c.Visibility);
    node.classList.toggle('ov-invisible', vis === OV.Visibility.invisible);
    node.classList.toggle('ov-gone', vis === OV.Visibility.gone);
    var align = util.byte(c.TextAlign);
    node.style.textAlign = align === OV.Align.left ? 'left' : align === OV.Align.right ? 'right' :
      align === OV.Align.center ? 'center' : '';
    colours(node, c, false);
    if (util.has(c, 'Title') && c.Title) node.title = c.Title;
  };

  // An update push: each control names its ID and carries the fields that changed.
  Renderer.prototype.update = function (controls) {
    var self = this;
    (controls || []).forEach(function (u) {
      var item = u.ID && self.byId[u.ID];
      if (!item) return;
      var c = item.control;
      Object.keys(u).forEach(function (k) { if (k !== 'ID') c[k] = u[k]; });
      if (util.has(u, 'Children') || util.has(u, 'Type')) {
        var old = item.el;
        var fresh = self.control(c, item.parent);
        old.replaceWith(fresh);
      } else {
        self.applyCommon(item);
        if (item.apply) item.apply(c);
      }
    });
  };

  function label(node, c) {
    var text = node.querySelector(':scope > .ov-caption');
    if (!text) {
      text = el('span', 'ov-caption');
      node.appendChild(text);
    }
    text.textContent = c.Text || '';
  }

  function iconAndImage(node, c) {
    var old = node.querySelector(':scope > .ov-icon, :scope > img');
    if (old) old.remove();
    var glyph = null;
    if (c.Image) {
      glyph = el('img');
      glyph.alt = '';
      glyph.src = util.imageUrl(c.Image);
      glyph.draggable = false;
    } else if (util.has(c, 'Icon')) {
      glyph = OV.icons.svg(c.Icon);
    }
    if (glyph) node.insertBefore(glyph, node.firstChild);
  }

  function container(direction) {
    return function (c, item) {
      var node = el('div', 'ov-box ov-' + direction);
      var self = this;
      (c.Children || []).forEach(function (child) { node.appendChild(self.control(child, item)); });
      var scroll = util.byte(c.Scroll);
      if (scroll === OV.Scroll.vertical || scroll === OV.Scroll.both) node.classList.add('ov-scroll-y');
      if (scroll === OV.Scroll.horizontal || scroll === OV.Scroll.both) node.classList.add('ov-scroll-x');
      return node;
    };
  }

  function pressable(self, node, c, onTap) {
    OV.events.bindPress(node, function (k) { return !!c[k]; }, function (k) { self.fire(c, k); }, onTap);
  }

  var builders = {
    grid: container('column'),
    row: container('row'),

    tabs: function (c, item) {
      var node = el('div', 'ov-box ov-column');
      var strip = el('div', 'ov-tabstrip');
      var pages = el('div', 'ov-tabpages');
      node.appendChild(strip);
      node.appendChild(pages);
      var self = this;
      var buttons = [], bodies = [];
      function select(i) {
        buttons.forEach(function (b, j) { b.classList.toggle('selected', i === j); b.setAttribute('aria-selected', i === j); });
        bodies.forEach(function (p, j) { p.hidden = i !== j; });
      }
      (c.Children || []).forEach(function (child, i) {
        var b = el('button', 'ov-tab', child.Text || child.Title || String(i + 1));
        b.type = 'button';
        b.setAttribute('role', 'tab');
        b.addEventListener('click', function () {
          select(i);
          if (!self.fire(child, 'OnTap')) self.fire(c, 'OnChange', [i]);
        });
        buttons.push(b);
        strip.appendChild(b);
        var page = self.control(child, item);
        page.classList.add('ov-tabpage');
        bodies.push(page);
        pages.appendChild(page);
      });
      item.apply = function (cc) {
        var i = util.has(cc, 'Index') ? cc.Index : 0;
        select(util.clamp(i, 0, Math.max(0, bodies.length - 1)));
      };
      return node;
    },

    button: function (c, item) {
      var node = el('button', 'ov-press');
      node.type = 'button';
      var self = this;
      pressable(this, node, c, function () { self.fire(c, 'OnTap'); });
      item.apply = function (cc) {
        iconAndImage(node, cc);
        label(node, cc);
        node.classList.toggle('ov-icon-only', !cc.Text);
        node.setAttribute('aria-label', cc.Text || OV.icons.name(cc.Icon) || cc.ID);
      };
      return node;
    },

    label: function (c, item) {
      var node = el('div');
      item.apply = function (cc) {
        iconAndImage(node, cc);
        label(node, cc);
      };
      return node;
    },

    text: function (c, item) {
      var node = el('div');
      item.apply = function (cc) {
        node.textContent = cc.Text || '';
      };
      return node;
    },

    slider: function (c, item) {
      var node = el('div');
      var input = el('input');
      input.type = 'range';
      input.min = 0;
      input.step = 1;
      node.appendChild(input);
      var self = this, dragging = false, frame = 0, lastSent = null;
      function sendValue() {
        frame = 0;
        var v = Number(input.value);
        if (v === lastSent) return;
        lastSent = v;
        item.control.Progress = v;
        self.fire(item.control, 'OnChange', [v]);
      }
      input.addEventListener('pointerdown', function () { dragging = true; self.fire(item.control, 'OnDown'); });
      input.addEventListener('input', function () {
        // one value per frame, the newest
        if (!frame) frame = requestAnimationFrame(sendValue);
      });
      input.addEventListener('change', function () {
        if (frame) {
          cancelAnimationFrame(frame);
          sendValue();
        }
        dragging = false;
        self.fire(item.control, 'OnUp');
        self.fire(item.control, 'OnDone', [Number(input.value)]);
      });
      item.apply = function (cc) {
        input.max = util.has(cc, 'ProgressMax') && cc.ProgressMax > 0 ? cc.ProgressMax : 100;
        if (!dragging) input.value = cc.Progress || 0;
        lastSent = Number(input.value);
        input.setAttribute('aria-label', cc.Text || cc.ID);
        var caption = node.querySelector('.ov-caption');
        if (cc.Text) {
          label(node, cc);
          node.insertBefore(node.querySelector('.ov-caption'), input);
        } else if (caption) {
          caption.remove();
        }
      };
      return node;
    },

    toggle: function (c, item) {
      var node = el('button', 'ov-press ov-switch');
      node.type = 'button';
      node.setAttribute('role', 'switch');
      var knob = el('span', 'ov-knob');
      node.appendChild(knob);
      var self = this;
      pressable(this, node, c, function () {
        var cc = item.control;
        cc.Checked = !cc.Checked;
        item.apply(cc);
        if (!self.fire(cc, 'OnChange', [cc.Checked ? 'true' : 'false'])) self.fire(cc, 'OnTap');
      });
      item.apply = function (cc) {
        label(node, cc);
        node.classList.toggle('checked', !!cc.Checked);
        node.setAttribute('aria-checked', !!cc.Checked);
      };
      return node;
    },

    input: function (c, item) {
      var node = el('div');
      var self = this, field = null, timer = 0;
      function make(multi) {
        if (field) field.remove();
        field = el(multi ? 'textarea' : 'input');
        if (!multi) field.type = 'text';
        field.autocomplete = 'off';
        field.addEventListener('input', function () {
          item.control.Text = field.value;
          clearTimeout(timer);
          // typing sends the text once it pauses, not per key
          timer = setTimeout(function () { self.fire(item.control, 'OnChange', [field.value]); }, 250);
        });
        field.addEventListener('keydown', function (e) {
          if (e.key === 'Enter' && !multi) {
            e.preventDefault();
            clearTimeout(timer);
            self.fire(item.control, 'OnDone', [field.value]);
          }
        });
        field.addEventListener('blur', function () {
          if (multi) self.fire(item.control, 'OnDone', [field.value]);
        });
        node.appendChild(field);
      }
      item.apply = function (cc) {
        var multi = !!cc.MultiLine;
        if (!field || (field.tagName === 'TEXTAREA') !== multi) make(multi);
        field.placeholder = cc.Hint || '';
        field.setAttribute('aria-label', cc.Hint || cc.ID);
        if (document.activeElement !== field && field.value !== (cc.Text || '')) field.value = cc.Text || '';
      };
      return node;
    },

    list: function (c, item) {
      var node = el('div', 'ov-box ov-column ov-scroll-y');
      node.setAttribute('role', 'list');
      var self = this;
      (c.Children || []).forEach(function (child, i) {
        var row = self.control(child, item);
        row.style.flex = '0 0 auto';
        if (util.byte(child.Type) === T.item) {
          row.addEventListener('ov-tap', function () {
            if (!self.fire(child, 'OnTap')) self.fire(c, 'OnTap', [i]);
          });
        }
        node.appendChild(row);
      });
      return node;
    },

    item: function (c, item) {
      var node = el('div', 'ov-press');
      node.setAttribute('role', 'listitem');
      var self = this;
      pressable(this, node, c, function () {
        if (item.parent && util.byte(item.parent.control.Type) === T.list) node.dispatchEvent(new Event('ov-tap'));
        else self.fire(c, 'OnTap');
      });
      item.apply = function (cc) {
        iconAndImage(node, cc);
        label(node, cc);
        node.classList.toggle('checked', !!cc.Checked);
      };
      return node;
    },

    image: function (c, item) {
      var node = el('div');
      var img = el('img');
      img.alt = '';
      img.draggable = false;
      node.appendChild(img);
      var self = this;
      pressable(this, node, c, function () { self.fire(c, 'OnTap'); });
      item.apply = function (cc) {
        if (cc.Image) img.src = util.imageUrl(cc.Image);
        else img.removeAttribute('src');
        img.hidden = !cc.Image;
        var scale = util.byte(cc.Scale);
        img.style.objectFit = scale === OV.Scale.native ? 'none' : scale === OV.Scale.fill ? 'fill' :
          scale === OV.Scale.icon ? 'scale-down' : 'contain';
      };
      return node;
    },

    space: function () {
      return el('div');
    },

    touch: function (c, item) {
      var node = el('div');
      var self = this;
      var pad = new OV.events.TouchPad(node, c, function (key, values, merge) {
        if (!self.fire(pad.control, key, values, merge) && key === 'OnTap') self.fire(pad.control, 'OnClick');
      });
      item.apply = function (cc) {
        pad.control = cc;
        label(node, cc);
      };
      return node;
    },

    dpad: function (c, item) {
      var node = el('div');
      var grid = el('div', 'ov-dpad-grid');
      node.appendChild(grid);
      var self = this;
      ['up', 'left', 'center', 'right', 'down'].forEach(function (direction) {
        var b = el('button', 'ov-press ov-dpad-' + direction);
        b.type = 'button';
        b.setAttribute('aria-label', direction);
        var icon = OV.icons.svg(OV.IconNames.indexOf(direction === 'center' ? 'select' : direction));
        if (icon) b.appendChild(icon);
        OV.events.bindPress(b, function (k) { return !!item.control[k]; },
          function (k) { self.fire(item.control, k, [direction]); },
          function () { self.fire(item.control, 'OnTap', [direction]); });
        grid.appendChild(b);
      });
      return node;
    },

    // Children placed by X, Y, W and H, in percent of the area.
    area: function (c, item) {
      var node = el('div', 'ov-box');
      var self = this;
      (c.Children || []).forEach(function (child) {
        var n = self.control(child, item);
        n.style.position = 'absolute';
        n.style.left = (child.X || 0) + '%';
        n.style.top = (child.Y || 0) + '%';
        if (util.has(child, 'W')) n.style.width = child.W + '%';
        if (util.has(child, 'H')) n.style.height = child.H + '%';
        node.appendChild(n);
      });
      return node;
    },

    // Controls that only carry actions or belong to other kinds of clients draw nothing.
    action: function () { return el('div', 'ov-gone'); },
    message: function () { return el('div', 'ov-gone'); },
    dialog: function () { return el('div', 'ov-gone'); },
    orb: function () { return el('div', 'ov-gone'); },
    torb: function () { return el('div', 'ov-gone'); },
    unknown: function () { return el('div', 'ov-gone'); },
  };

  OV.Renderer = Renderer;
})(window.OV = window.OV || {});
