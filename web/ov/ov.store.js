// What the client keeps: the password for this browser session only (sessionStorage, gone when the tab
// closes), the user's touch settings (localStorage), and the layouts it has seen with their hashes, so
// that opening a remote again sends the hash and the server can skip sending the layout.
(function (OV) {
  'use strict';

  function read(storage, key, fallback) {
    try {
      var v = storage.getItem(key);
      return v === null ? fallback : JSON.parse(v);
    } catch (e) {
      return fallback;
    }
  }

  function write(storage, key, value) {
    try {
      if (value === undefined) storage.removeItem(key);
      else storage.setItem(key, JSON.stringify(value));
    } catch (e) {
      // private mode or full storage: the value lives in memory only
    }
  }

  var defaults = { sensitivity: 1.5, acceleration: true, scrollSpeed: 1, haptics: true };

  var store = {
    credentials: function () {
      return read(window.sessionStorage, 'ov.credentials', null);
    },
    setCredentials: function (c) {
      write(window.sessionStorage, 'ov.credentials', c || undefined);
    },
    settings: function () {
      var s = read(window.localStorage, 'ov.settings', {});
      var out = {};
      Object.keys(defaults).forEach(function (k) { out[k] = k in s ? s[k] : defaults[k]; });
      return out;
    },
    saveSettings: function (s) {
      write(window.localStorage, 'ov.settings', s);
    },
    layouts: {},
    lastRemote: function () {
      return read(window.sessionStorage, 'ov.remote', null);
    },
    setLastRemote: function (id) {
      write(window.sessionStorage, 'ov.remote', id || undefined);
    },
  };

  OV.store = store;
})(window.OV = window.OV || {});
