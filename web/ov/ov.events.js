// Input handling: how taps, holds and drags on controls become actions, and the touch pad that moves
// the desktop's pointer like a laptop's.
(function (OV) {
  'use strict';

  var HOLD_MS = 500;         // a finger held still this long is a hold
  var DOUBLE_TAP_MS = 300;   // a second tap within this time is a double tap
  var SLOP_PX = 8;           // movement up to this far still counts as a tap

  // Pointer speed to gain: slow moves stay precise (below 1), fast ones cross the screen. Speed in CSS
  // pixels per millisecond.
  function acceleration(speed) {
    return OV.util.clamp(0.55 + 1.1 * speed, 0.55, 3.2);
  }

  // Presses on buttons, toggles, items and images: OnDown and OnUp at once, OnTap on release (no wait
  // for a possible second tap unless the control has OnDoubleTap), OnHold after a still hold.
  // `fire(key)` sends the control's action for that event key.
  function bindPress(el, has, fire, onTap) {
    var state = null, lastTap = 0;
    el.addEventListener('pointerdown', function (e) {
      if (e.button !== undefined && e.button > 0) return;
      state = { x: e.clientX, y: e.clientY, held: false, id: e.pointerId };
      el.classList.add('pressed');
      if (has('OnDown')) fire('OnDown');
      if (has('OnHold')) {
        state.timer = setTimeout(function () {
          if (!state) return;
          state.held = true;
          if (navigator.vibrate && OV.store.settings().haptics) navigator.vibrate(15);
          fire('OnHold');
        }, HOLD_MS);
      }
    });
    function end(e, cancelled) {
      if (!state || (e.pointerId !== undefined && e.pointerId !== state.id)) return;
      var s = state;
      state = null;
      clearTimeout(s.timer);
      el.classList.remove('pressed');
      if (has('OnUp')) fire('OnUp');
      if (cancelled || s.held) return;
      var now = performance.now();
      if (has('OnDoubleTap') && now - lastTap < DOUBLE_TAP_MS) {
        lastTap = 0;
        fire('OnDoubleTap');
        return;
      }
      lastTap = now;
      onTap();
    }
    el.addEventListener('pointerup', function (e) { end(e, false); });
    el.addEventListener('pointercancel', function (e) { end(e, true); });
    el.addEventListener('pointermove', function (e) {
      if (state && Math.hypot(e.clientX - state.x, e.clientY - state.y) > SLOP_PX * 2) {
        clearTimeout(state.timer);
      }
    });
    // Enter or Space on a focused control: a click without a pointer
    el.addEventListener('click', function (e) { if (e.detail === 0 && !state) onTap(); });
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  }

  // The touch pad. One finger moves the pointer: the moves of one frame are summed, scaled by the
  // sensitivity and the acceleration for their speed, and sent once per frame as whole pixels; the
  // fraction left over is carried into the next frame, so slow moves add up instead of vanishing.
  // Two fingers scroll, the same way. A tap is sent the moment the finger lifts; a two-finger tap or a
  // still hold is the secondary action (OnHold).
  function TouchPad(el, control, send) {
    this.el = el;
    this.control = control;
    this.send = send;
    this.pointers = new Map();
    this.gesture = null;
    this.move = { dx: 0, dy: 0, rx: 0, ry: 0 };
    this.scroll = { dx: 0, dy: 0, rx: 0, ry: 0 };
    this.abs = null;
    this.frame = 0;
    this.lastFlush = 0;
    this.lastTapAt = 0;
    var self = this;
    ['pointerdown', 'pointermove', 'pointerup', 'pointercancel'].forEach(function (type) {
      el.addEventListener(type, function (e) { self[type](e); });
    });
    // No page scroll, pull-to-refresh or zoom while a finger is on the pad, whatever the browser
    // thinks of touch-action.
    el.addEventListener('touchmove', function (e) { e.preventDefault(); }, { passive: false });
    el.addEventListener('touchstart', function (e) { if (e.touches.length > 1) e.preventDefault(); }, { passive: false });
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  }

  TouchPad.prototype.has = function (key) {
    return !!(this.control[key]);
  };

  TouchPad.prototype.pointerdown = function (e) {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    try { this.el.setPointerCapture(e.pointerId); } catch (err) { /* not capturable: fine */ }
    this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    var now = performance.now();
    if (this.pointers.size === 1) {
      if (OV.warm) OV.warm();
      this.gesture = { start: now, x: e.clientX, y: e.clientY, moved: false, fingers: 1, held: false };
      this.lastMoveAt = now;
      this.el.classList.add('touching');
      this.send('OnTouchStart', []);
      var self = this;
      if (this.has('OnHold')) {
        this.gesture.timer = setTimeout(function () {
          var g = self.gesture;
          if (!g || g.moved || g.fingers > 1) return;
          g.held = true;
          if (navigator.vibrate && OV.store.settings().haptics) navigator.vibrate(15);
          self.send('OnHold', []);
        }, HOLD_MS);
      }
    } else if (this.gesture) {
      this.gesture.fingers = Math.max(this.gesture.fingers, this.pointers.size);
      clearTimeout(this.gesture.timer);
    }
  };

  TouchPad.prototype.pointermove = function (e) {
    var p = this.pointers.get(e.pointerId);
    if (!p || !this.gesture) return;
    // the browser may have merged several moves into this event: their sum is the same
    var dx = e.clientX - p.x, dy = e.clientY - p.y;
    p.x = e.clientX;
    p.y = e.clientY;
    var g = this.gesture;
    if (!g.moved && Math.hypot(e.clientX - g.x, e.clientY - g.y) > SLOP_PX) {
      g.moved = true;
      clearTimeout(g.timer);
    }
    if (!g.moved) return;
    if (this.pointers.size === 1) {
      // the last finger of a scroll still on the pad does not move the pointer
      if (g.fingers > 1) return;
      this.move.dx += dx;
      this.move.dy += dy;
      var r = this.el.getBoundingClientRect();
      this.abs = [Math.round(e.clientX - r.left), Math.round(e.clientY - r.top)];
    } else {
      // each finger reports its own move: the scroll is their mean
      this.scroll.dx += dx / this.pointers.size;
      this.scroll.dy += dy / this.pointers.size;
    }
    this.schedule();
  };

  TouchPad.prototype.schedule = function () {
    if (this.frame) return;
    var self = this;
    this.frame = requestAnimationFrame(function () {
      self.frame = 0;
      self.flush();
    });
  };

  TouchPad.prototype.flush = function () {
    var now = performance.now();
    // the time the summed moves took; after a pause the first frame counts as one frame, so it is
    // neither slowed down nor flung by a huge interval
    var dt = this.lastFlush && now - this.lastFlush < 100 ? now - this.lastFlush : 16.7;
    this.lastFlush = now;
    var s = OV.store.settings();
    var m = this.move;
    if (m.dx || m.dy) {
      var gain = s.sensitivity * (s.acceleration ? acceleration(Math.hypot(m.dx, m.dy) / dt) : 1);
      var x = m.dx * gain + m.rx, y = m.dy * gain + m.ry;
      var sx = Math.trunc(x), sy = Math.trunc(y);
      m.rx = x - sx;
      m.ry = y - sy;
      m.dx = m.dy = 0;
      if (sx || sy) this.send('OnTouchDelta', [sx, sy], true);
      if (this.abs && this.has('OnTouchAbs')) this.send('OnTouchAbs', this.abs);
      this.abs = null;
    }
    var c = this.scroll;
    if (c.dx || c.dy) {
      // one scroll step per 12 pixels of finger travel
      var scx = c.dx * s.scrollSpeed / 12 + c.rx, scy = c.dy * s.scrollSpeed / 12 + c.ry;
      var ix = Math.trunc(scx), iy = Math.trunc(scy);
      c.rx = scx - ix;
      c.ry = scy - iy;
      c.dx = c.dy = 0;
      if (ix || iy) this.send('OnFlick', [ix, iy], true);
    }
  };

  TouchPad.prototype.pointerup = function (e) {
    this.release(e, false);
  };

  TouchPad.prototype.pointercancel = function (e) {
    this.release(e, true);
  };

  TouchPad.prototype.release = function (e, cancelled) {
    if (!this.pointers.delete(e.pointerId) || this.pointers.size) return;
    var g = this.gesture;
    this.gesture = null;
    this.el.classList.remove('touching');
    if (this.frame) {
      cancelAnimationFrame(this.frame);
      this.frame = 0;
    }
    this.flush();
    this.lastFlush = 0;
    // a new gesture starts without the previous one's scroll fraction
    this.scroll.rx = this.scroll.ry = 0;
    if (!g) return;
    clearTimeout(g.timer);
    var quick = performance.now() - g.start < HOLD_MS;
    if (!cancelled && !g.moved && !g.held && quick) {
      if (g.fingers >= 2) {
        this.send('OnHold', []);
      } else {
        var now = performance.now();
        if (this.has('OnDoubleTap') && now - this.lastTapAt < DOUBLE_TAP_MS) {
          this.lastTapAt = 0;
          this.send('OnDoubleTap', []);
        } else {
          this.lastTapAt = now;
          this.send('OnTap', []);
        }
      }
    }
    this.send('OnTouchEnd', []);
  };

  OV.events = { bindPress: bindPress, TouchPad: TouchPad, acceleration: acceleration };
})(window.OV = window.OV || {});
