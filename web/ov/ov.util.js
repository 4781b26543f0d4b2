// Small helpers shared by the client's modules.
(function (OV) {
  'use strict';

  var util = {};

  // A byte field arrives as a signed 8-bit number; codes are compared unsigned.
  util.byte = function (v) {
    return v === undefined || v === null ? undefined : (Number(v) & 0xff);
  };

  util.has = function (o, k) {
    return o !== null && o !== undefined && Object.prototype.hasOwnProperty.call(o, k);
  };

  util.el = function (tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  };

  // Images travel as Base64 text; the browser finds out their format itself.
  util.imageUrl = function (b64) {
    if (!b64) return '';
    var type = 'image/png';
    if (b64.indexOf('/9j/') === 0) type = 'image/jpeg';
    else if (b64.indexOf('R0lG') === 0) type = 'image/gif';
    else if (b64.indexOf('PHN2') === 0 || b64.indexOf('PD94') === 0) type = 'image/svg+xml';
    return 'data:' + type + ';base64,' + b64;
  };

  // Layout colours: CSS colours as written, and #AARRGGBB (alpha first, as phone layouts write it).
  util.color = function (text) {
    if (!text) return '';
    text = String(text).trim();
    var m = /^#([0-9a-f]{2})([0-9a-f]{6})$/i.exec(text);
    if (m) {
      var a = parseInt(m[1], 16) / 255, rgb = parseInt(m[2], 16);
      return 'rgba(' + ((rgb >> 16) & 255) + ',' + ((rgb >> 8) & 255) + ',' + (rgb & 255) + ',' +
        a.toFixed(3) + ')';
    }
    return text;
  };

  util.clamp = function (v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  };

  util.sleep = function (ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  };

  // A random text for the handshake's client nonce.
  util.nonce = function () {
    var bytes = new Uint8Array(16);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(bytes);
    else for (var i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
    return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  };

  // The name the server shows for this client: the browser and the system it runs on.
  util.deviceName = function () {
    var ua = navigator.userAgent, system = 'Browser';
    if (/Android/.test(ua)) system = 'Android';
    else if (/iPhone|iPad|iPod/.test(ua)) system = 'iOS';
    else if (/Windows/.test(ua)) system = 'Windows';
    else if (/Mac OS/.test(ua)) system = 'Mac';
    else if (/Linux/.test(ua)) system = 'Linux';
    var browser = /Firefox\//.test(ua) ? 'Firefox' : /Edg\//.test(ua) ? 'Edge' :
      /Chrom(e|ium)\//.test(ua) ? 'Chrome' : /Safari\//.test(ua) ? 'Safari' : 'Web';
    return browser + ' on ' + system;
  };

  // The values of an action's extras.
  util.values = function (action) {
    var list = action && action.Extras && action.Extras.Values;
    return (list || []).map(function (kv) { return kv.Value === undefined ? '' : String(kv.Value); });
  };

  OV.util = util;
})(window.OV = window.OV || {});
